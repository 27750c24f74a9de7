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
// Each character costs its search at most once per face: a character no installed font holds is told
// at once from the union of every font's characters (made once), the fonts are ranked once per face,
// and what was chosen is kept (never cleared while drawing), so a text of any length draws in time
// linear in its length.
class FallbackFaces {
public:
    // The face that draws `character` when `face` is current (`face` itself when no face holds it).
    XftFont* For(XftFont* face, FcChar32 character) {
        if (XftCharExists(fl_display, face, character)) return face;
        if (!AnyFontHolds(character)) return face;
        if (display_ != fl_display) {
            display_ = fl_display;
            // The rankings are fontconfig's alone and go; the faces stay with their connection.
            for (auto& [current, found] : found_) {
                if (found.ranked) FcFontSetDestroy(found.ranked);
                if (found.wanted) FcPatternDestroy(found.wanted);
            }
            found_.clear();
        }
        Found& found = found_[face];
        if (auto at = found.chosen.find(character); at != found.chosen.end()) return at->second;
        // A face opened for an earlier character of the same script mostly holds this one too.
        XftFont* chosen = nullptr;
        for (XftFont* opened : found.opened)
            if (!chosen && XftCharExists(fl_display, opened, character)) chosen = opened;
        if (!chosen) {
            chosen = Match(face, found, character);
            if (chosen != face) found.opened.push_back(chosen);
        }
        // A bound on what is kept (every character of every script fits far below it); past it a
        // character is searched again among the opened faces, never the whole list of fonts.
        if (found.chosen.size() < kMostKept) found.chosen.emplace(character, chosen);
        return chosen;
    }

private:
    static constexpr std::size_t kMostKept = 1u << 18;

    // Whether any installed font holds the character (the union of their characters, made once).
    bool AnyFontHolds(FcChar32 character) {
        if (!unionMade_) {
            unionMade_ = true;
            MakeUnion();
        }
        return !anyFont_ || FcCharSetHasChar(anyFont_, character);
    }
    void MakeUnion() {
        FcPattern* all = FcPatternCreate();
        FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, nullptr);
        FcFontSet* fonts = (all && wanted) ? FcFontList(nullptr, all, wanted) : nullptr;
        FcCharSet* holds = fonts ? FcCharSetCreate() : nullptr;
        for (int i = 0; holds && i < fonts->nfont; ++i) {
            FcCharSet* has = nullptr;
            if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
                !FcCharSetMerge(holds, has, nullptr)) {
                FcCharSetDestroy(holds);
                holds = nullptr;  // not made: every character is searched for, as before
            }
        }
        anyFont_ = holds;
        if (fonts) FcFontSetDestroy(fonts);
        if (wanted) FcObjectSetDestroy(wanted);
        if (all) FcPatternDestroy(all);
    }

    struct Found {
        std::map<FcChar32, XftFont*> chosen;  // by character
        std::vector<XftFont*> opened;         // the faces opened for it, in the order they were
        // The current face's own description (family, size, weight, slant) without its characters,
        // and the fonts fontconfig ranks for it, best first: made once for the face.
        FcPattern* wanted = nullptr;
        FcFontSet* ranked = nullptr;
        bool rankedMade = false;
    };

    XftFont* Match(XftFont* face, Found& found, FcChar32 character) {
        if (!found.rankedMade) {
            found.rankedMade = true;
            found.wanted = FcPatternDuplicate(face->pattern);
            if (found.wanted) {
                FcPatternDel(found.wanted, FC_CHARSET);
                FcPatternDel(found.wanted, FC_FILE);
                FcPatternDel(found.wanted, FC_INDEX);
                FcPatternDel(found.wanted, FC_FONTFORMAT);
                FcResult result = FcResultNoMatch;
                found.ranked = FcFontSort(nullptr, found.wanted, FcFalse, nullptr, &result);
            }
        }
        if (!found.wanted || !found.ranked) return face;
        // The best-ranked font that holds the character.
        XftFont* chosen = face;
        for (int i = 0; i < found.ranked->nfont && chosen == face; ++i) {
            FcCharSet* has = nullptr;
            if (FcPatternGetCharSet(found.ranked->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                !FcCharSetHasChar(has, character))
                continue;
            FcPattern* usable = FcFontRenderPrepare(nullptr, found.wanted, found.ranked->fonts[i]);
            // Taken by the face when it opens; destroyed here when it does not.
            XftFont* opened = usable ? XftFontOpenPattern(fl_display, usable) : nullptr;
            if (opened) {
                chosen = opened;
            } else if (usable) {
                FcPatternDestroy(usable);
            }
        }
        return chosen;
    }

    Display* display_ = nullptr;
    std::map<XftFont*, Found> found_;
    bool unionMade_ = false;
    FcCharSet* anyFont_ = nullptr;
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
