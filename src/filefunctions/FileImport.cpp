/*
 * Turns the file named by the File parameter into a container value stored in the host's result.
 * DoFileImport first validates the path. It then either writes a reference text, or reads the
 * whole file with ReadWholeFile and packs its bytes into one BinaryData stream. That stream's type
 * comes from the Type parameter or the extension, and JPEG and GIF also get a SIZE stream from
 * PictureDimensions. A failing step returns an error text built by Error, and result is written
 * only at the very end, so a failure leaves it untouched.
 */
#include "filefunctions/FileImport.h"

#include <memory>
#include <new>

#include "filefunctions/FileFuncParams.h"
#include "filefunctions/PictureDimensions.h"
#include "files/XFileSpec.h"
#include "files/XFileStream.h"
#include "files/clsFuncDebug.h"
#include "functions/ContainerFileInfo.h"
#include "host/HostValueConversions.h"

namespace {

constexpr char16_t kPrefix[] = u"ERROR: File_Import: ";

// For example, Error(u"File does not exist.") gives "ERROR: File_Import: File does not exist."
UniString Error(const char16_t* text) {
    return UniString(kPrefix) + UniString(text);
}

// Expects an extension that is already upper-cased; ".jpg" itself would not match.
bool IsJpegExtension(const UniString& upper) {
    return upper == UniString(u".JPG") || upper == UniString(u".JPEG");
}

// The whole file's bytes, or the error text.
UniString ReadWholeFile(const XFileSpec& file, std::unique_ptr<uint8_t[]>* bytes, int* count) {
    // Any exception from the stream becomes an error text, so nothing thrown leaves ReadWholeFile.
    try {
        // nothrow new gives null when allocation fails, which is answered as an open failure.
        std::unique_ptr<XFileStream> stream(new (std::nothrow) XFileStream(0));
        if (!stream) return Error(u"Could not open File for reading.");
        if (!stream->Open(file, omRead, UniString(u"XFSDataFork"))) {
            // The host takes a stream's size as a 32-bit count: a file too large for it is refused.
            if (stream->GetErrorText() == UniString(u"File is too large."))
                return Error(u"File is too large.");
            return Error(u"Could not open File for reading. (2)");
        }
        // Reading starts at the first byte, whatever position Open left.
        if (!stream->Seek(0, 0)) return Error(u"Could not set File Position.");
        *count = stream->Size;
        // At least one byte is allocated, so an empty file still gets a non-null buffer and the
        // null test below means only an allocation failure. A 0-byte file ends with count 0 and
        // nothing read.
        bytes->reset(new (std::nothrow) uint8_t[*count > 0 ? *count : 1]);
        if (!*bytes) return Error(u"Could not allocate memory for the File's data.");
        if (*count > 0 && stream->ReadBytes(bytes->get(), *count) != *count) {
            // A file that gives fewer bytes than its size says without an error (a changing file, or
            // a kernel file such as those under /sys) is named as such.
            const UniString reason = stream->GetErrorText();
            return Error(u"Could not read the File: ") +
                   (reason.Length > 0 ? reason : UniString(u"It gave fewer bytes than its size."));
        }
    } catch (...) {
        return Error(u"Unknown error; caught exception when reading file data.");
    }
    // An empty text means success; only then do *bytes and *count hold the file.
    return UniString();
}

// Adds one stream; false when the host refuses it.
bool AddStream(fmx::BinaryData& data, const fmx::QuadChar& type, const void* bytes, int count) {
    // The host's Add answers 0 for success. count is passed as an unsigned 32-bit length.
    return data.Add(type, static_cast<uint32_t>(count), bytes) == 0;
}

bool AddSizeStream(fmx::BinaryData& data, const stcPictureDimensions& dimensions) {
    fmx::QuadCharHolder sizeType('S', 'I', 'Z', 'E');
    uint8_t size[4];
    // Width comes first, then height, two big-endian bytes each.
    SizeStreamBytes(dimensions, size);
    return AddStream(data, *sizeType, size, 4);
}

// The stream type a Type parameter names: its first four ISO-8859-1 bytes in text order.
uint32_t MacTypeOf(const UniString& type) {
    std::string bytes = type.ToAnsiString(ucsISO_8859_1).Bytes();
    // Shorter texts are padded with spaces, and longer ones are cut to four bytes.
    bytes.resize(4, ' ');
    uint32_t value = 0;
    // The first character lands in the highest byte, so "GIF" becomes "GIF " and the value
    // 0x47494620.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

}  // namespace

UniString DoFileImport(clsMultiVar* params, fmx::Data& result) {
    clsFuncDebug debug(u"DoFileImport", dlFull);
    UniString fileText = FileFuncParam(params, u"File");
    // File is used untrimmed, so surrounding spaces are part of the path.
    if (fileText.Length == 0) return Error(u"You must specify the File to Import ('File' parameter).");
    XFileSpec file;
    file.SetPath(fileText);
    bool isFolder = false;
    bool isFile = false;
    if (!file.IsValid(&isFolder, &isFile, false, false)) {
        return Error(u"File Name is invalid: ") + file.GetErrorText();
    }
    if (isFolder) return Error(u"You cannot specify a Folder to import; you must specify a File.");
    // A valid path that is neither a folder nor a file does not exist.
    if (!isFile) return Error(u"File does not exist.");

    UniString type = FileFuncParam(params, u"Type");
    if (type.Length > 0) {
        while (type.Length < 4) type += UniString(u' ');
        debug.Log(dlInfo, UniString(u"Type: ") + type);
    }
    UniString fileName = file.GetFileOrDirName(psInternal);
    UniString extension = GetFileExtension(fileName);
    UniString upperExtension = extension.UpperCase();
    // Locale used for the text stored by reference.
    fmx::LocaleHolder locale(1);

    // By reference, the file is never opened; only its path is stored as text.
    if (FileFuncIntegerParam(params, u"ByReference") > 0) {
        bool picture = IsJpegExtension(upperExtension) || upperExtension == UniString(u".GIF") ||
                       upperExtension == UniString(u".PNG");
        UniString reference = UniString(picture ? u"imagewin:" : u"filewin:") + file.GetPath(psSlash, true);
        fmx::TextHolder text;
        AssignUniStringToFMText(reference, *text);
        result.SetAsText(*text, *locale, fmx::kDTText);
        return UniString();
    }

    std::unique_ptr<uint8_t[]> bytes;
    int count = 0;
    // The file is read only when it is embedded.
    UniString error = ReadWholeFile(file, &bytes, &count);
    if (error.Length > 0) return error;

    fmx::BinaryDataHolder data;
    // Without a Type, the extension decides: JPEG, GIF, or a plain FILE stream for anything else,
    // .png included.
    if (type.Length == 0) {
        debug.Log(dlInfo, UniString(u"File Ext: ") + extension);
        if (IsJpegExtension(upperExtension)) {
            fmx::QuadCharHolder jpegType('J', 'P', 'E', 'G');
            if (!AddStream(*data, *jpegType, bytes.get(), count)) return Error(u"Error Adding JPEG Stream.");
            // A JPEG with no readable frame header still gets a SIZE stream, which then holds the
            // default dimensions.
            if (!AddSizeStream(*data, JpegDimensions(bytes.get(), static_cast<size_t>(count)))) {
                return Error(u"Error Adding SIZE Stream.");
            }
        } else if (upperExtension == UniString(u".GIF")) {
            fmx::QuadCharHolder gifType('G', 'I', 'F', 'f');
            if (!AddStream(*data, *gifType, bytes.get(), count)) return Error(u"Error Adding GIF Stream.");
            if (!AddSizeStream(*data, GifDimensions(bytes.get(), static_cast<size_t>(count)))) {
                return Error(u"Error Adding SIZE Stream.");
            }
        } else {
            fmx::QuadCharHolder fileType('F', 'I', 'L', 'E');
            if (!AddStream(*data, *fileType, bytes.get(), count)) return Error(u"Error Adding File Stream.");
        }
    } else {
        fmx::QuadCharHolder namedType;
        // A named type gets no SIZE stream, even for a picture.
        namedType->SetMacType(MacTypeOf(type));
        if (!AddStream(*data, *namedType, bytes.get(), count)) return Error(u"Error Adding File Stream.");
    }

    // The folder text is the slash-form path with a leading "/" and a separator added at its end.
    UniString folder = UniString(u"/") + AddPathSeparator(file.GetPath(psSlash, false), psSlash);
    UniString infoError = SetContainerFileInfo_BinaryData(*data, UniString(u"filewin"), folder, fileName);
    // A failure to attach the file-name info is only logged; the import still succeeds.
    if (infoError.Length > 0) {
        debug.Log(dlWarning, UniString(u"SetContainerFileInfo_BinaryData returned: ") + infoError);
    }
    // The only write of embedded data into result, made after every stream was added.
    result.SetBinaryData(*data, true);
    return UniString();
}
