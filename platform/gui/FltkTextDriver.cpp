// Text drawing for the toolkit's display surface. The toolkit draws a whole string with the current
// font's one Xft face, so a character that face lacks (Korean, Chinese, Japanese in a Latin face) is
// drawn as an empty box. This driver draws each run of characters with a face that holds them: the
// current face where it does, else the face fontconfig matches for the character (the same family,
// size, weight and slant where possible). Widths are measured the same way, so that carets, selections
// and layouts agree with what is drawn.
//
// It also draws on the toolkit's current connection: the toolkit's own text drawing keeps a drawing
// object made once, on the connection it first drew on, and after a move to another connection its
// text would go to the old, dead one. All other drawing is left to the toolkit's own.
#define FL_INTERNALS
#include <FL/Fl_Device.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>
#include <X11/Xft/Xft.h>

#include <map>
#include <utility>
#include <vector>

#include "gui/FltkBackendImpl.h"

namespace gui::fltk {

namespace {

// The faces found for characters the current face lacks, for each current face, on one connection.
// A face of a connection that broke is left as it is (closing it would speak to the dead connection).
class FallbackFaces {
public:
    // The face that draws `character` when `face` is current (`face` itself when no face holds it).
    XftFont* For(XftFont* face, FcChar32 character) {
        if (XftCharExists(fl_display, face, character)) return face;
        if (display_ != fl_display) {
            display_ = fl_display;
            found_.clear();
        }
        Found& found = found_[face];
        if (auto at = found.chosen.find(character); at != found.chosen.end()) return at->second;
        // A bound on what is kept: text of every script at once stays far below it.
        if (found.chosen.size() >= 4096) found.chosen.clear();
        // A face opened for an earlier character of the same script mostly holds this one too.
        XftFont* chosen = nullptr;
        for (XftFont* opened : found.opened)
            if (!chosen && XftCharExists(fl_display, opened, character)) chosen = opened;
        if (!chosen) {
            chosen = Match(face, character);
            if (chosen != face) found.opened.push_back(chosen);
        }
        found.chosen.emplace(character, chosen);
        return chosen;
    }

private:
    XftFont* Match(XftFont* face, FcChar32 character) {
        // The current face's own description (family, size, weight, slant), asked to hold the character.
        FcPattern* wanted = FcPatternDuplicate(face->pattern);
        if (!wanted) return face;
        FcCharSet* holds = FcCharSetCreate();
        XftFont* chosen = face;
        if (holds && FcCharSetAddChar(holds, character)) {
            FcPatternDel(wanted, FC_CHARSET);
            FcPatternDel(wanted, FC_FILE);
            FcPatternDel(wanted, FC_INDEX);
            FcPatternDel(wanted, FC_FONTFORMAT);
            FcPatternAddCharSet(wanted, FC_CHARSET, holds);
            FcResult result = FcResultNoMatch;
            // The font that holds it among those fontconfig ranks for the description, best first.
            FcFontSet* ranked = FcFontSort(nullptr, wanted, FcFalse, nullptr, &result);
            for (int i = 0; ranked && i < ranked->nfont && chosen == face; ++i) {
                FcCharSet* has = nullptr;
                if (FcPatternGetCharSet(ranked->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                    !FcCharSetHasChar(has, character))
                    continue;
                FcPattern* usable = FcFontRenderPrepare(nullptr, wanted, ranked->fonts[i]);
                // Taken by the face when it opens; destroyed here when it does not.
                XftFont* opened = usable ? XftFontOpenPattern(fl_display, usable) : nullptr;
                if (opened) {
                    chosen = opened;
                } else if (usable) {
                    FcPatternDestroy(usable);
                }
            }
            if (ranked) FcFontSetDestroy(ranked);
        }
        if (holds) FcCharSetDestroy(holds);
        FcPatternDestroy(wanted);
        return chosen;
    }

    struct Found {
        std::map<FcChar32, XftFont*> chosen;  // by character
        std::vector<XftFont*> opened;         // the faces opened for it, in the order they were
    };
    Display* display_ = nullptr;
    std::map<XftFont*, Found> found_;
};

FallbackFaces& Fallbacks() {
    // Never destroyed: a static window may draw after other statics went.
    static FallbackFaces* faces = new FallbackFaces;
    return *faces;
}

// A stretch of characters drawn with one face.
struct Run {
    XftFont* face;
    std::size_t begin, end;
};

class TextOnCurrentConnection : public Fl_Xlib_Graphics_Driver {
public:
    // As the toolkit's own: the current font and colour, the baseline at (x, y), inside the clip.
    void draw(const char* text, int length, int x, int y) override {
        XftFont* face = CurrentFace();
        if (!face || !text || length <= 0 || !fl_window) return;
        Region clip = clip_region();
        if (clip && XEmptyRegion(clip)) return;
        Decode(text, length);
        XftDraw* drawing = XftDrawCreate(fl_display, fl_window, fl_visual->visual, fl_colormap);
        if (!drawing) return;
        XftDrawSetClip(drawing, clip);
        uchar red = 0, green = 0, blue = 0;
        const Fl_Color current = Fl_Graphics_Driver::color();
        Fl::get_color(current, red, green, blue);
        XftColor ink{};
        ink.pixel = fl_xpixel(current);
        ink.color.red = static_cast<unsigned short>(red * 0x101);
        ink.color.green = static_cast<unsigned short>(green * 0x101);
        ink.color.blue = static_cast<unsigned short>(blue * 0x101);
        ink.color.alpha = 0xffff;
        for (const Run& run : Runs(face)) {
            const FcChar32* first = characters_.data() + run.begin;
            const int count = static_cast<int>(run.end - run.begin);
            XftDrawString32(drawing, &ink, run.face, x, y, first, count);
            x += Advance(run.face, first, count);
        }
        XftDrawDestroy(drawing);
    }
    void rtl_draw(const char* text, int length, int x, int y) override {
        draw(text, length, x - static_cast<int>(width(text, length)), y);
    }
    // As drawn: the advances of the runs.
    double width(const char* text, int length) override {
        XftFont* face = CurrentFace();
        if (!face || !text || length <= 0) return 0;
        Decode(text, length);
        int total = 0;
        for (const Run& run : Runs(face))
            total += Advance(run.face, characters_.data() + run.begin, static_cast<int>(run.end - run.begin));
        return total;
    }
    double width(unsigned int character) override {
        XftFont* face = CurrentFace();
        if (!face) return 0;
        const FcChar32 one = character;
        return Advance(Fallbacks().For(face, one), &one, 1);
    }

private:
    XftFont* CurrentFace() {
        if (!font_descriptor()) font(FL_HELVETICA, FL_NORMAL_SIZE);
        // The toolkit's record of the current font's Xft face (set with the font).
        return static_cast<XftFont*>(fl_xftfont);
    }
    // Decoded as the toolkit decodes it.
    void Decode(const char* text, int length) {
        characters_.clear();
        for (const char *at = text, *end = text + length; at < end;) {
            int used = 1;
            characters_.push_back(fl_utf8decode(at, end, &used));
            at += used > 0 ? used : 1;
        }
    }
    const std::vector<Run>& Runs(XftFont* face) {
        runs_.clear();
        for (std::size_t i = 0; i < characters_.size(); ++i) {
            XftFont* used = Fallbacks().For(face, characters_[i]);
            if (runs_.empty() || runs_.back().face != used)
                runs_.push_back({used, i, i + 1});
            else
                runs_.back().end = i + 1;
        }
        return runs_;
    }
    static int Advance(XftFont* face, const FcChar32* characters, int count) {
        XGlyphInfo extents{};
        XftTextExtents32(fl_display, face, characters, count, &extents);
        return extents.xOff;
    }
    std::vector<FcChar32> characters_;
    std::vector<Run> runs_;
};

TextOnCurrentConnection* Driver() {
    // Made once and kept: the module stays loaded once a connection broke.
    static TextOnCurrentConnection* driver = new TextOnCurrentConnection;
    return driver;
}

// The toolkit's own driver of its display surface, put back by ToolkitTextDrawing.
Fl_Graphics_Driver* gToolkitDriver = nullptr;

}  // namespace

void DrawTextOnCurrentConnection() {
    Fl_Display_Device* display = Fl_Display_Device::display_device();
    if (display->driver() != Driver()) {
        gToolkitDriver = display->driver();
        display->driver(Driver());
    }
    if (Fl_Surface_Device::surface() == display) display->set_current();
}

void ToolkitTextDrawing() {
    Fl_Display_Device* display = Fl_Display_Device::display_device();
    if (display->driver() != Driver() || !gToolkitDriver) return;
    display->driver(gToolkitDriver);
    if (Fl_Surface_Device::surface() == display) display->set_current();
}

}  // namespace gui::fltk
