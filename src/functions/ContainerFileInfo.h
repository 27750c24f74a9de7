#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniString.h"

class XFileSpec;

// Which file a host container value holds or refers to, and the writing of that information into a
// container. The answer of each function is an error text, empty on success; every output may be null
// (not wanted) and is emptied first. None of them catches the host interface's exceptions. Each opens
// a debug-log scope named after itself. Host's thread only.
//
// File names answered here are in the escaped form of one path element: "%" as "%25", "\" as "%5C"
// and "/" as "%2F".

// The protocol, folder path and file name of the container's file, and whether the container only
// refers to it (set only when the information came from a reference line). A container with streams
// is read through its "FNAM" stream, one without through its reference line. Errors: those of the two
// functions below, and "Container is empty." unless allowMissing.
UniString GetContainerFileInfo(const fmx::Data& container, UniString* protocol, UniString* path,
                               UniString* fileName, bool* byReference, bool allowMissing);

// The file information of the container data's "FNAM" stream: the protocol and the path as stored,
// the file name escaped. Errors: "The Container did not have a File Name Stream." (no error with
// allowMissing), "Could not allocate memory for Parameter Extractor!", "Could not allocate memory for
// File Name.", "Error Reading FileName Stream.", and the stream reader's error texts.
UniString GetContainerFileInfo_BinaryData(const fmx::BinaryData& data, UniString* protocol, UniString* path,
                                          UniString* fileName, bool allowMissing);

// The file information of a container's reference line ("imagewin:/C:/Pictures/cat.jpg"): the first
// line whose prefix is, in this order of preference, imagemac, imagewin, moviemac, moviewin, filemac,
// filewin, image, movie or file (ASCII case ignored); the prefix as written, the folder in Windows form
// (ExactPathText) and the last element. Errors: "Could not allocate memory for File Info.", "No Path
// Found.".
UniString GetContainerFileInfo_Text(const fmx::Text& text, UniString* protocol, UniString* path,
                                    UniString* fileName);

// Replaces the "FNAM" stream of the data by one built from the three texts (trimmed). An empty text is
// taken from the old stream when there is one; then an empty protocol becomes "filewin" and an empty
// path "/". The file name is given escaped and stored plain. Errors: "A File Name was not supplied for
// the container." (the old stream stays removed), "There was an error adding the FileName Stream: " and
// the host's code, and the stream writer's error texts.
UniString SetContainerFileInfo_BinaryData(fmx::BinaryData& data, UniString protocol, UniString path,
                                          UniString fileName);

// The Windows path of a location as a text that XFileSpec::SetPath parses back into this very location:
// every name in it reads as the name it is ("50%25.txt" is a name of its own, not "50%.txt"; a colon or
// a backslash of a name is kept as an escape), so that code which parses a path again reaches the file
// and no other. Empty for a location without a path.
UniString ExactPathText(const XFileSpec& location);

// The Windows path of a location as an answer shows it: the plain Windows rendering where that parses
// back into this very location, ExactPathText where it would not (a name holding "%25", "%2F" or "%5C"
// as text, or a backslash). Empty for a location without a path.
UniString AnswerPathText(const XFileSpec& location);
