#pragma once

#include <cstdint>

#include "hostsdk/Fmx.h"
#include "os/AnsiString.h"

// Reads and writes the file-reference stream ("FNAM") that the host keeps beside a file stored in a
// container: a reference count (4 bytes, big-endian), then three texts, the protocol word, the folder
// path ("/" between elements) and the file name. Each text is a count byte (its length in UTF-16
// units) followed by its units compressed with SCSU, every compressed byte XORed with 0x5A; in the path
// the unit U+E000 stands for "/".
//
// One object per call, made on the caller's stack; the three host texts live as long as it does. Host
// calls that fail raise the host interface's exceptions, which leave every member. Host's thread only.
class clsFNAMParser {
public:
    // Makes the three empty host texts (raises the host's exceptions when it cannot).
    clsFNAMParser();
    ~clsFNAMParser() = default;
    clsFNAMParser(const clsFNAMParser&) = delete;
    clsFNAMParser& operator=(const clsFNAMParser&) = delete;

    // The reference's protocol word, such as "filewin".
    fmx::TextHolder Protocol;
    // The folder path with "/" between its elements, such as "/C:/Data/".
    fmx::TextHolder Path;
    // The file name.
    fmx::TextHolder FileName;
    // Emptied at the start of every parse and build; the message of the last failure.
    os::AnsiString ErrorText;

    // Reads the first reference of the `size` bytes at `bytes` into the three texts; never reads
    // beyond `size`. False with ErrorText: "The FileName Stream did not contain any File References."
    // (a count of 0), "The FileName Stream is incomplete." (it ends before the count or inside a text),
    // "Could not allocate memory for File Name Text.", "The File Reference holds the character U+0000; no
    // file has such a name."; the texts keep what they held on failure.
    bool ParseStream(const uint8_t* bytes, int size);

    // A new stream (free with delete[]) built from the three texts, with its length in *size. Null with
    // *size 0 on failure: "Could not allocate memory for New FNAM Stream.", or "<Protocol|Path|FileName>
    // is longer than 255 characters and does not fit the FileName Stream.".
    uint8_t* BuildStream(int* size);

    // Decodes one text of `count` units from at most `available` bytes at `bytes`: a new array of the
    // units ended by a 0 unit (free with delete[]; a surrogate pair may make it one unit longer than
    // count), and in *consumed the number of bytes read. Null when the bytes end first ("The FileName
    // Stream is incomplete.") or memory runs out ("Could not allocate memory for File Name Text."); the
    // text goes to ErrorText.
    char16_t* DecodeText(const uint8_t* bytes, int available, unsigned count, int* consumed);
};
