#pragma once

#include <string>

#include "text/UniString.h"

// Specs of attachments and inline images: a name, "=" and a path, or a bare path.

// The name piece (the text before the first "=", empty without one) and the path (the text after it,
// or the whole spec); neither is trimmed. Either pointer may be null. Pure; any thread.
void SplitAttachmentSpec(const UniString& spec, UniString* name, UniString* path);

// The spec of a file under a name: the name, "=" and the path. The name comes first even where a bare
// path would do, since a path may hold "=" (a folder's name) and the text before it would be taken for
// a name; a name cannot carry "=" and has "_" in its place. Pure; any thread.
UniString MakeAttachmentSpec(const UniString& name, const UniString& path);

// The name a spec's part goes by: the name piece, else the file name of the path, with control
// characters turned into blanks. Any thread.
UniString SpecDisplayName(const UniString& spec);

// The MIME type of a file by its extension: the first "ContentTypes" preference entry for the
// extension (".ext=type", the extension compared ignoring ASCII case; an entry with an empty type
// counts as absent), else the built-in table
// (".GIF", ".JPG", ".JPEG", ".JPE", ".SWF", ".PNG"), else "application/octet-stream". Any thread.
std::string GetContentTypeForFile(const UniString& fileName);
