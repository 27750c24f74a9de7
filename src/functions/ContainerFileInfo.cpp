#include "functions/ContainerFileInfo.h"

#include <memory>
#include <new>

#include "files/NameEscapeText.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/clsFuncDebug.h"
#include "functions/clsFNAMParser.h"
#include "host/HostValueConversions.h"
#include "host/clsParameterExtractor.h"
#include "text/UniStringList.h"

namespace {

UniString U(const char16_t* text) {
    return UniString(text);
}

void Empty(UniString* text) {
    if (text != nullptr) text->Clear();
}

// A text of the container's stored name record; a copy that ran out of memory fails the call rather
// than giving an empty name (an attachment would be left out without a word).
UniString StoredText(const fmx::Text& text) {
    UniString copied = gParameterExtractor->TextToUniString(text);
    if (gParameterExtractor->CopyFailed) throw std::bad_alloc();
    return copied;
}

// A stored file name as one path element.
UniString EscapeFileName(const UniString& name) {
    return EncodeNameEscapes(name, os::NameEscapes::kAll);
}

// The escaped form of a file name back to the name itself.
UniString UnescapeFileName(const UniString& name) {
    return DecodeNameEscapes(name, os::NameEscapes::kName);
}

// Whether the element text at `at` (1-based) begins with one of the codes an escape is made of.
bool EscapeCodeAt(const UniString& text, int at) {
    if (at < 1 || at + 1 > text.Length) return false;
    // The codes follow a "%" in the table's escapes; read them as if one stood before them.
    const UniString probe = U(u"%") + text.SubString(at, 2);
    return os::NameEscapes::At(std::u16string(probe.Buffer + 1, 3), 0) != 0;
}

// An element (internal form, where every "%" begins an escape) as it must stand in a Windows path text
// so that parsing the text gives the element back. A Windows path shows "%25" as "%", "%5C" as "-" and
// "%2F" as ":"; a parse takes "%" and a code for an escape. So an escaped "\" or ":", and a "%" of the
// name that a code follows ("50%25.txt" is a name of its own, not "50%.txt"), are written with "%25".
UniString ExactElement(const UniString& element) {
    UniString out;
    int i = 1;
    while (i <= element.Length) {
        if (element[i] == u'%' && EscapeCodeAt(element, i + 1)) {
            const UniString code = element.SubString(i + 1, 2);
            const bool plainPercent = code == U(u"25") && !EscapeCodeAt(element, i + 3);
            out += plainPercent ? U(u"%25") : U(u"%25") + code;
            i += 3;
        } else {
            out += element.SubString(i, 1);
            ++i;
        }
    }
    return out;
}

fmx::QuadCharHolder FileNameStreamType() {
    return fmx::QuadCharHolder('F', 'N', 'A', 'M');
}

// Reads and parses the data's "FNAM" stream at `index` into the parser; an error text, empty on success.
UniString ReadFileNameStream(const fmx::BinaryData& data, int32_t index, clsFNAMParser& parser) {
    if (!CreateParameterExtractor()) return U(u"Could not allocate memory for Parameter Extractor!");
    const uint32_t size = data.GetSize(index);
    if (size > 0x7FFFFFFEu) return U(u"Could not allocate memory for File Name.");
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size + 1]);
    if (!buffer) return U(u"Could not allocate memory for File Name.");
    if (data.GetData(index, 0, size, buffer.get()) != 0) return U(u"Error Reading FileName Stream.");
    if (!parser.ParseStream(buffer.get(), static_cast<int>(size))) return UniString(parser.ErrorText);
    return UniString();
}

}  // namespace

UniString GetContainerFileInfo(const fmx::Data& container, UniString* protocol, UniString* path,
                               UniString* fileName, bool* byReference, bool allowMissing) {
    clsFuncDebug debug(u"GetContainerFileInfo");
    Empty(protocol);
    Empty(path);
    Empty(fileName);
    if (byReference != nullptr) *byReference = false;
    UniString error;
    const fmx::BinaryData& data = container.GetBinaryData();
    if (data.GetCount() > 0) {
        error = GetContainerFileInfo_BinaryData(data, protocol, path, fileName, allowMissing);
    } else {
        const fmx::Text& text = container.GetAsText();
        if (text.GetSize() > 0) {
            error = GetContainerFileInfo_Text(text, protocol, path, fileName);
            if (error.Length == 0 && byReference != nullptr) *byReference = true;
        } else if (!allowMissing) {
            error = U(u"Container is empty.");
        }
    }
    if (error.Length > 0) {
        debug.Log(dlError, error);
    } else {
        auto shown = [](const UniString* text) { return text != nullptr ? *text : U(u"NULL"); };
        debug.Log(dlResult, shown(protocol) + U(u"; ") + shown(path) + U(u"; ") + shown(fileName));
    }
    return error;
}

UniString GetContainerFileInfo_BinaryData(const fmx::BinaryData& data, UniString* protocol, UniString* path,
                                          UniString* fileName, bool allowMissing) {
    clsFuncDebug debug(u"GetContainerFileInfo_BinaryData");
    Empty(protocol);
    Empty(path);
    Empty(fileName);
    UniString error;
    const int32_t index = data.GetIndex(*FileNameStreamType());
    if (index < 0) {
        if (!allowMissing) error = U(u"The Container did not have a File Name Stream.");
    } else {
        clsFNAMParser parser;
        error = ReadFileNameStream(data, index, parser);
        if (error.Length == 0) {
            if (protocol != nullptr) {
                *protocol = StoredText(*parser.Protocol);
                debug.Log(dlInfo, U(u"Protocol: ") + *protocol);
            }
            if (path != nullptr) {
                *path = StoredText(*parser.Path);
                debug.Log(dlInfo, U(u"Path: ") + *path);
            }
            if (fileName != nullptr) {
                *fileName = EscapeFileName(StoredText(*parser.FileName));
                debug.Log(dlInfo, U(u"FileName: ") + *fileName);
            }
        }
    }
    if (error.Length > 0) debug.Log(dlError, error);
    return error;
}

UniString GetContainerFileInfo_Text(const fmx::Text& text, UniString* protocol, UniString* path,
                                    UniString* fileName) {
    clsFuncDebug debug(u"GetContainerFileInfo_Text");
    static constexpr const char16_t* kNames[] = {u"imagemac", u"imagewin", u"moviemac",
                                                 u"moviewin", u"filemac",  u"filewin",
                                                 u"image",    u"movie",    u"file"};
    Empty(protocol);
    Empty(path);
    Empty(fileName);
    std::unique_ptr<UniStringList> lines(new (std::nothrow) UniStringList);
    if (!lines) {
        debug.Log(dlError, U(u"Could not allocate memory for File Info."));
        return U(u"Could not allocate memory for File Info.");
    }
    // Lines that could not all be copied are no answer (not "No Path Found.").
    if (!FMTextToUniStringList(text, lines.get())) throw std::bad_alloc();
    UniString line;
    for (const char16_t* name : kNames) {
        const int index = lines->IndexOfName(U(name), u':', false);
        if (index >= 0) {
            // The host wrote the line: what stands before its prefix word is no part of the path, but
            // the path is taken whole, a blank at its end included.
            line = lines->Get(static_cast<unsigned>(index)).TrimLeft();
            break;
        }
    }
    if (line.Length == 0) {
        debug.Log(dlError, U(u"No Path Found."));
        return U(u"No Path Found.");
    }
    // The names of the line are taken as they are: a "%" or a backslash is part of a name.
    XFileSpec spec;
    spec.ParseReference(line);
    if (protocol != nullptr) *protocol = spec.GetProtocol();
    if (path != nullptr) {
        XFileSpec folder(spec);
        folder.SelectParentDir();
        *path = ExactPathText(folder);
    }
    if (fileName != nullptr) *fileName = spec.GetFileOrDirName(psInternal);
    return UniString();
}

UniString SetContainerFileInfo_BinaryData(fmx::BinaryData& data, UniString protocol, UniString path,
                                          UniString fileName) {
    clsFuncDebug debug(u"SetContainerFileInfo_BinaryData");
    protocol = protocol.Trim();
    path = path.Trim();
    fileName = fileName.Trim();
    debug.Log(dlInfo, protocol + U(u"; ") + path + U(u"; ") + fileName);
    fmx::QuadCharHolder type = FileNameStreamType();
    const int32_t index = data.GetIndex(*type);
    if (index >= 0) {
        if (protocol.Length == 0 || path.Length == 0 || fileName.Length == 0) {
            // What the old stream holds fills the texts not given; a stream that cannot be read fills
            // nothing.
            clsFNAMParser old;
            if (ReadFileNameStream(data, index, old).Length == 0) {
                if (protocol.Length == 0) {
                    protocol = StoredText(*old.Protocol);
                    debug.Log(dlInfo, U(u"Protocol: ") + protocol);
                }
                if (path.Length == 0) {
                    path = StoredText(*old.Path);
                    debug.Log(dlInfo, U(u"Path: ") + path);
                }
                if (fileName.Length == 0) {
                    fileName = EscapeFileName(StoredText(*old.FileName));
                    debug.Log(dlInfo, U(u"FileName: ") + fileName);
                }
            }
        }
        data.Remove(*type);
    }
    if (protocol.Length == 0) protocol = U(u"filewin");
    if (path.Length == 0) path = U(u"/");
    UniString error;
    if (fileName.Length == 0) {
        error = U(u"A File Name was not supplied for the container.");
    } else {
        clsFNAMParser parser;
        AssignUniStringToFMText(protocol, *parser.Protocol);
        AssignUniStringToFMText(path, *parser.Path);
        AssignUniStringToFMText(UnescapeFileName(fileName), *parser.FileName);
        int size = 0;
        std::unique_ptr<uint8_t[]> stream(parser.BuildStream(&size));
        if (!stream) {
            error = UniString(parser.ErrorText);
        } else {
            const fmx::ErrorCode code = data.Add(*type, static_cast<uint32_t>(size), stream.get());
            if (code != 0)
                error =
                    U(u"There was an error adding the FileName Stream: ") + UniString(static_cast<int>(code));
        }
    }
    debug.Log(dlResult, error);
    return error;
}

UniString ExactPathText(const XFileSpec& file) {
    XFileSpec exact(file);
    if (exact.PathList == nullptr) return UniString();
    conUniStringList& items = exact.PathList->Items;
    std::size_t root = 1;
    if (!items.empty()) {
        const UniString first = items[0].UpperCase();
        if (first == U(u"NETWORK") || first == U(u"VOLUMES")) root = 2;
    }
    for (std::size_t i = root; i < items.size(); ++i) items[i] = ExactElement(items[i]);
    exact.ClearCache();
    UniString text = exact.GetPath(psWindows, true);
    // A bare drive is its root folder.
    if (text.Length == 2 && text[2] == u':') text += U(u"\\");
    return text;
}

UniString AnswerPathText(const XFileSpec& location) {
    XFileSpec place(location);
    if (place.PathList == nullptr) return UniString();
    UniString plain = place.GetPath(psWindows, true);
    // A bare drive is its root folder.
    if (plain.Length == 2 && plain[2] == u':') plain += U(u"\\");
    XFileSpec reparsed;
    if (reparsed.SetPath(plain) && XFSAccessPath(reparsed, true) == XFSAccessPath(place, true)) return plain;
    return ExactPathText(place);
}
