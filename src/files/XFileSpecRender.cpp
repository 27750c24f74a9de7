/*
 * Turns a file spec's element list into path text. GetPath caches renderings in the internal,
 * Windows and slash styles; XFSAccessPath builds the \\?\-prefixed form that is handed to the
 * system. Both go through XFSRenderPath. It places the root first: a leading "~" (expanded through
 * GetUserPath outside the internal style), a NETWORK server, or a volume name mapped to its drive
 * letter through the volume snapshot. It then joins the remaining elements.
 */
#include <vector>

#include "files/NameEscapeText.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"

namespace {

using U = UniString;

// The number of leading elements that form the root part of a rendering in `style`.
std::size_t RootCount(const conUniStringList& items, int style) {
    if (items.empty()) return 0;
    if (items[0] == U(u"~")) return 1;
    // The internal style has no volume or network root, so a non-empty list without "~" can lose
    // its last element down to nothing.
    if (style == psInternal) return 0;
    UniString first = items[0].UpperCase();
    // Example: ["Network","srv"] counts 2, so rendering without the last element keeps the server
    // instead of leaving a bare pair of separators.
    if (first == U(u"NETWORK") || first == U(u"VOLUMES")) return 2;
    return 1;
}

}  // namespace

UniString XFileSpec::GetPath(int style, bool withLastElement) {
    ErrorText.Clear();
    if (PathList == nullptr) {
        ErrorText = U(u"A Path has not been defined.");
        return UniString();
    }
    if (style == psMacOSX) {
        ErrorText = U(u"Cannot return Mac OS X style paths on Windows.");
        return UniString();
    }
    if (style == psMacOS9) {
        ErrorText = U(u"Cannot return Mac OS 9 style paths on Windows.");
        return UniString();
    }
    // Any other style outside the three rendered here returns empty text with ErrorText left
    // empty, unlike the Mac styles above.
    if (style != psInternal && style != psWindows && style != psSlash) return UniString();

    // Only full-path renderings are cached, one per style value. An empty cached entry counts as
    // not cached, so an empty rendering is redone on each call.
    if (withLastElement && CachedPath[style].Length > 0) return CachedPath[style];
    UniString text = XFSRenderPath(*this, style, withLastElement, false);
    if (withLastElement) CachedPath[style] = text;
    return text;
}

// Passes the percent and backslash escape flags to EncodeNameEscapes for one element name.
UniString XFSAccessName(const UniString& name) {
    return EncodeNameEscapes(name, os::NameEscapes::kPercent | os::NameEscapes::kBackslash);
}

UniString XFSAccessElement(const UniString& element) {
    // The element is first unescaped from the native style and then re-encoded with only the
    // access escapes, so an element that was already escaped is not escaped twice.
    return XFSAccessName(XFileSpec::UnescapeElement(element, psNative));
}

UniString XFSAccessPath(XFileSpec& spec, bool withLastElement) {
    spec.ErrorText.Clear();
    if (spec.PathList == nullptr) {
        spec.ErrorText = U(u"A Path has not been defined.");
        return UniString();
    }
    const UniString text = XFSRenderPath(spec, psWindows, withLastElement, true);
    if (text.Length >= 2 && text[1] == u'\\' && text[2] == u'\\') return U(u"\\\\?\\UNC") + text.SubString(2);
    return U(u"\\\\?\\") + text;
}

UniString XFSRenderPath(XFileSpec& spec, int style, bool withLastElement, bool access) {
    // Works on a copy, so the "~" expansion and the dropped last element never touch the spec's
    // own list.
    conUniStringList items = spec.PathList->Items;
    if (!withLastElement && items.size() > RootCount(items, style)) items.pop_back();

    UniString text;
    // Internal style: ["~","Docs"] gives "~/Docs", ["a","b"] gives "/a/b", and an empty list gives
    // "/".
    if (style == psInternal) {
        std::size_t i = 0;
        if (!items.empty() && items[0] == U(u"~")) {
            text = U(u"~");
            i = 1;
        }
        for (; i < items.size(); ++i) text += U(u"/") + items[i];
        if (text.Length == 0) text = U(u"/");
    } else {
        const bool windows = style == psWindows;
        const UniString separator = windows ? U(u"\\") : U(u"/");
        std::size_t i = 0;
        // A NETWORK first element renders as two separators and the server name, and volume
        // mapping is skipped for it.
        if (!items.empty() && items[0].UpperCase() == U(u"NETWORK")) {
            text = separator + separator;
            if (items.size() > 1) text += items[1];
            i = 2;
        } else {
            if (!items.empty() && items[0] == U(u"~")) {
                // The home folder's elements, then ours; ".." takes the element before it along.
                UniStringList home;
                spec.GetUserPath(&home);
                conUniStringList expanded;
                for (const auto& item : home.Items) expanded.push_back(item);
                for (const auto& item : items) {
                    if (item == U(u"..")) {
                        if (!expanded.empty()) expanded.pop_back();
                    } else if (!(item == U(u"~"))) {
                        expanded.push_back(item);
                    }
                }
                items.swap(expanded);
            }
            // With a non-empty volume list, an optional VOLUMES element is skipped. The next
            // element is looked up with IndexOfName on '=', and the matching entry's text after
            // '=' becomes the drive; an unknown name is used as it stands. Example: with "Data=D",
            // ["Volumes","Data","a.txt"] gives "D:\a.txt", or "/D:/a.txt" in slash style.
            std::shared_ptr<const UniStringList> volumes = XFSVolumeSnapshot();
            if (volumes && !volumes->Items.empty()) {
                if (i < items.size() && items[i].UpperCase() == U(u"VOLUMES")) ++i;
                if (i < items.size()) {
                    int index = volumes->IndexOfName(items[i], u'=', false);
                    UniString drive = index >= 0
                                          ? volumes->Items[static_cast<std::size_t>(index)].AfterFirst(u'=')
                                          : items[i];
                    text = windows ? drive + U(u":") : U(u"/") + drive + U(u":");
                    ++i;
                }
            }
        }
        for (; i < items.size(); ++i) text += separator + (access ? XFSAccessElement(items[i]) : items[i]);
        // An empty result falls back to the C: root on Windows, or "/" otherwise.
        if (text.Length == 0) text = windows ? U(u"C:\\") : U(u"/");
        // A bare drive such as "C:" left after dropping the last element gets its backslash, so
        // that it names the drive root.
        if (windows && !withLastElement && text.Length == 2 && text[2] == u':') text += U(u"\\");
        // Access renderings keep their escapes, because each element was re-encoded above. Display
        // renderings are unescaped in the requested style.
        if (!access) text = XFileSpec::UnescapeElement(text, style);
    }
    return text;
}

// The home folder is taken as the parent of the Desktop system folder. On failure, elements is
// left empty and ErrorText says so.
void XFileSpec::GetUserPath(UniStringList* elements) {
    ErrorText.Clear();
    if (elements == nullptr) return;
    elements->Clear();
    XFileSpec desktop;
    if (desktop.FindSysFolder(sfDesktop)) {
        desktop.SelectParentDir();
        if (desktop.PathList != nullptr) elements->Assign(desktop.PathList);
    } else {
        ErrorText = U(u"Could not get User's Desktop Folder.");
    }
}
