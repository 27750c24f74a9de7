/*
 * Searches a layout tree by id and reads the size of an embedded PNG picture.
 */
#include "windows/clsDWLayout.h"

#include "gui/PngImage.h"
#include "os/EmbeddedResources.h"

clsDWLayoutObject* clsDWLayout::FindObjectByID(clsDWLayoutObject& start, int id) {
    for (clsDWLayoutObject& child : start.Children) {
        if (child.ID == id) return &child;
        // Each child's subtree is searched before the next sibling, so with duplicate ids the
        // first in that order wins.
        if (clsDWLayoutObject* found = FindObjectByID(child, id)) return found;
    }
    return nullptr;
}

bool GetResourcePictureSize(const UniString& name, int type, int& width, int& height) {
    // Only PNG pictures are shipped: a bitmap resource never loads.
    if (type == 3) return false;
    auto bytes = os::EmbeddedResources::Find(name.ToAnsiString(ucsSystem).c_str());
    gui::PngImage image;
    // A missing resource or a failed decode answers false and leaves width and height untouched.
    if (bytes.empty() || !image.Decode(bytes)) return false;
    width = image.Width;
    height = image.Height;
    return true;
}
