#pragma once

#include <string>

#include "text/UniString.h"

// Attachment lines of attachments and inline images: a name, "=" and a path, or a bare path.

// The name piece and the path of an attachment line. A line is "name=path" when it holds "=" and the
// text before its first "=" is a name: it begins neither with "/" or a backslash, nor with a drive (a
// letter and ":"), nor with a host reference prefix ("file:"), and it holds no "/" unless the text
// after the "=" begins as a path and the whole line names no existing file or folder (a name with a
// date: "Invoice 05/2024=/data/i.pdf"). The name piece is then that text and the path the text after
// it. Otherwise the whole line is the path and the name piece is empty, so that a path holding "="
// (a folder or a file of that name) names its own file. Neither is trimmed. Either pointer may be
// null. Looks at the file system only for a head holding "/"; any thread.
void SplitAttachmentSpec(const UniString& line, UniString* name, UniString* path);

// The attachment line of a file under a name, which SplitAttachmentSpec reads back into that name and
// path: the name, "=" and the path. A name holding "=", or one that the line would not give back as
// its name piece (one that begins as a path), cannot be a name piece: the line is then the path alone (the part goes by the file's own name). A
// path ending in a blank or a control character gets a closing separator, so that the trimming of the
// line leaves the path whole. The path must be absolute, so that it reads as a path. Pure; any thread.
UniString MakeAttachmentSpec(const UniString& name, const UniString& path);

// The name an attachment line's part goes by: the name piece, else the file name of the path, with
// control characters turned into blanks. Any thread.
UniString SpecDisplayName(const UniString& line);

// The MIME type of a file by its extension: the first "ContentTypes" preference entry for the
// extension (".ext=type", the extension compared ignoring ASCII case; an entry with an empty type
// counts as absent), else the built-in table
// (".GIF", ".JPG", ".JPEG", ".JPE", ".SWF", ".PNG"), else "application/octet-stream". Any thread.
std::string GetContentTypeForFile(const UniString& fileName);
