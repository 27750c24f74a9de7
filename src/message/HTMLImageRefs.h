#pragma once

#include <string>

#include "message/TStringList.h"

// Rewrites the image references of one HTML line (bytes in the message's charset): the picture
// attribute of every IMG, INPUT, BODY, TABLE, TR, TD, TH and V:IMAGEDATA tag is written in double
// quotes, and a value that names an inline image (by its file name, or as "CID:PARTn" counted from
// 1) becomes that image's "cid:" address; "http://" values and names of no inline image stay.
// `names` holds one entry per inline image in image order. `tagContinues` carries a tag that the
// line leaves open before its attribute into the next line, `tagKind` the kind of that tag. Pure;
// any thread.
std::string RewriteImageReferences(std::string line, const TStringList& names, bool* tagContinues,
                                   int* tagKind);
