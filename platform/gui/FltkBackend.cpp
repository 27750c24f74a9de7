#include "gui/Backend.h"

namespace gui {

namespace {
class FltkStub : public HeadlessBackend {
public:
    const char* Name() const override { return "fltk"; }
    void OpenDisplay() override { throw Error("no display"); }
};
}  // namespace

Backend& FltkBackend() {
    static FltkStub backend;
    return backend;
}

}  // namespace gui
