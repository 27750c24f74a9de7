#pragma once

#include <string>

#include "message/HeaderText.h"
#include "message/TStringList.h"

// Rewrites the image references of one HTML line (bytes in the message's charset): in every IMG,
// INPUT, BODY, TABLE, TR, TD, TH and V:IMAGEDATA tag, a value of the picture attribute that names an
// inline image (by its file name, or as "CID:PARTn" counted from 1) becomes, in double quotes, that
// image's "cid:" address made with `uniqueId`. Tags are read with their quoted values, so a ">" in a
// quoted value does not end a tag; every other byte of the line stays as it was. `names` holds one
// entry per inline image in image order. `tagContinues` carries a tag that the line leaves open into
// the next line, `tagKind` the kind of that tag (and the quote of a value it leaves open, above the
// kind's eight bits); `rewrote` (may be null) is set when a value was
// rewritten. `shape` cuts the line's and the names' bytes into characters, so that the second byte
// of a double-byte character is never read as a path separator or a letter. Pure; any thread.
std::string RewriteImageReferences(const std::string& line, const TStringList& names, const std::string& uniqueId,
                                   bool* tagContinues, int* tagKind, bool* rewrote = nullptr,
                                   enumCharSetShape shape = csSingleByte);
