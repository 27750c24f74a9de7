// Text drawing for the toolkit once it moved onto another connection. The toolkit draws text through a
// drawing object of its own that it makes once, on the connection it first drew on, and never lets go:
// after a move its text would go to the old, dead connection. Its display surface draws through this
// driver instead, which draws text on the toolkit's current connection and leaves all other drawing to
// the toolkit's own.
#define FL_INTERNALS
#include <FL/Fl_Device.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>
#include <X11/Xft/Xft.h>

#include <vector>

#include "gui/FltkBackendImpl.h"

namespace gui::fltk {

namespace {

class TextOnCurrentConnection : public Fl_Xlib_Graphics_Driver {
public:
    // As the toolkit's own: the current font and colour, the baseline at (x, y), inside the clip.
    void draw(const char* text, int length, int x, int y) override {
        if (!font_descriptor()) font(FL_HELVETICA, FL_NORMAL_SIZE);
        // The toolkit's record of the current font's Xft face (set with the font).
        auto* face = static_cast<XftFont*>(fl_xftfont);
        if (!face || !text || length <= 0 || !fl_window) return;
        Region clip = clip_region();
        if (clip && XEmptyRegion(clip)) return;
        // Decoded as the toolkit decodes it (its widths were measured so).
        std::vector<FcChar32> characters;
        for (const char *at = text, *end = text + length; at < end;) {
            int used = 1;
            characters.push_back(fl_utf8decode(at, end, &used));
            at += used > 0 ? used : 1;
        }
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
        XftDrawString32(drawing, &ink, face, x, y, characters.data(), static_cast<int>(characters.size()));
        XftDrawDestroy(drawing);
    }
    void rtl_draw(const char* text, int length, int x, int y) override {
        draw(text, length, x - static_cast<int>(width(text, length)), y);
    }
};

}  // namespace

void DrawTextOnCurrentConnection() {
    // Made once and kept: the module stays loaded once a connection broke.
    static TextOnCurrentConnection* driver = new TextOnCurrentConnection;
    Fl_Display_Device* display = Fl_Display_Device::display_device();
    if (display->driver() != driver) display->driver(driver);
    if (Fl_Surface_Device::surface() == display) display->set_current();
}

}  // namespace gui::fltk
