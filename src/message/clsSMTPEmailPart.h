#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "files/XFileSpec.h"
#include "message/TStringList.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

class XFileStream;

// What a message part carries.
enum enumSMTPEmailPartKind : int {
    spkNone = -1,        // cleared, not set up
    spkText = 0,         // the text/plain part
    spkHTML = 1,         // the text/html part
    spkAttachment = 2,   // one attached file
    spkInlineImage = 3,  // one picture that the HTML part shows inline
};

// The four line lists of a text or HTML part, in the order they are sent; also the index of each
// list's cache.
enum enumSMTPEmailPartList : int {
    splHeader = 0,
    splBody = 1,
    splFooter = 2,
    splRelated = 3,
};

// Work-buffer size of a cleared part. Charset conversion asks the host for chunks of half this
// many UTF-16 units.
constexpr int kSMTPEmailPartWorkBufferSize = 128;

// One MIME part of the outgoing message: the text part, the HTML part, one attachment or one inline
// image. It holds the part's header lines, the state of the line-by-line encoding of its content
// (source list and position, pending encoded text, caches of encoded lines that a later generation
// of the same message replays), the source file of an attachment or image with its stream, and the
// progress text and percent shown while the part is sent. A part is also lent to
// the charset and transfer encoders as a scratch object for its work buffer.
//
// The encoders and the set-up and line operations read and write the fields directly. A part takes
// no lock: one thread at a time (the protocol worker during a send, the host's thread between sends).
class clsSMTPEmailPart {
public:
    // Scratch buffer of the encoders: null until one first needs it, then WorkBufferAllocation()
    // bytes, kept until the part is cleared.
    char* WorkBuffer = nullptr;
    // Nominal size of the work buffer; 128 after clearing. Charset conversion works in chunks of
    // half this many UTF-16 units.
    int WorkBufferSize = 0;
    // An enumSMTPEmailPartKind; spkNone after clearing.
    int Kind = 0;
    // The list the current pass encodes, not owned; null when no pass runs.
    UniStringList* SourceList = nullptr;
    // Owned MIME header lines of the part; created by the first set-up.
    TStringList* HeaderLines = nullptr;
    // Owned caches of encoded lines, indexed by enumSMTPEmailPartList; each created on first use.
    TStringList* Cache[4] = {nullptr, nullptr, nullptr, nullptr};
    // Error of the last open of an attachment or image file; empty = success.
    UniString ErrorText;
    // The part's charset name, trimmed and in ASCII upper case.
    UniString CharSet;
    // What the status window shows for this part; empty when idle.
    UniString ProgressText;
    // Name of an attachment or image as its header lines and progress text give it.
    UniString DisplayName;
    // Source file of an attachment or image.
    XFileSpec SourceLocation;
    // Per list: its cache holds every encoded line of the list, so a later pass replays it.
    bool Cached[4] = {false, false, false, false};
    // Text part: lines are encoded quoted-printable.
    bool QuotedPrintable = false;
    // Text part: lines follow format=flowed.
    bool Flowed = false;
    // Text and HTML parts: the lines hold what a 7bit part cannot carry (a 0 byte, a CR or LF that
    // is not a line end, a run without a space too long for one line), so the part goes
    // quoted-printable whatever its charset or transfer-encoding override says.
    bool KeepWhole = false;
    // Text and HTML parts: the charset the message asked for at the last ChooseCharSet; CharSet is
    // that charset, or UTF-8 when it could not hold every line.
    UniString CharSetAsked;
    // HTML part: the last line ended inside an image tag (RewriteImageReferences).
    bool TagContinues = false;
    // Index of the next cache line to replay.
    int CacheIndex = 0;
    // Line length from which the wrap widths are derived (at most 1000 after a set-up).
    int LineLength = 0;
    // Work of the current pass (source length in UTF-16 units, or file size in bytes) and the
    // amount done; percent 0..100 derived from them.
    int Total = 0;
    int Done = 0;
    int Percent = 0;
    // The encoded remainder of the current source line not yet served: the bytes of PendingText
    // from PendingStart on. The bytes before PendingStart are spent and may be overwritten.
    std::string PendingText;
    std::size_t PendingStart = 0;
    // Owned stream of an attachment or image: the open source file, while a pass reads it.
    XFileStream* SourceStream = nullptr;
    // The encoding pass's buffer for the bytes of one chunk of the source; null between passes.
    std::unique_ptr<unsigned char[]> SourceChunk;
    // Index in SourceList->Items of the next item to encode.
    std::size_t Position = 0;
    // HTML part: kind of the image tag being rewritten (0 none, 1 IMG ... 8 V:IMAGEDATA), and above
    // its eight bits the quote of an attribute value that the last line left open.
    int TagKind = 0;
    // The message's unique id, which the part writes into its Content-ID (inline image) and the
    // "cid:" addresses of its lines (HTML part); set by the message before each generation.
    std::string UniqueID;
    // The enumSMTPEmailPartList of the current pass; -1 before the first.
    int CurrentList = -1;
    // HTML part, per list: the cache holds "cid:" addresses made with UniqueID.
    bool CarriesID[4] = {false, false, false, false};
    // HTML part: the image names (in the part's charset) its cached lines were rewritten with.
    TStringList CachedImageNames;
    // Text and HTML parts: a fingerprint of the header and footer lines the caches were made from
    // (indexed as the caches). These lists may come from the preferences, which change between
    // sends without the message's setters.
    std::uint64_t CachedSource[4] = {0, 0, 0, 0};

    // Every pointer null, texts empty, flags false, numbers 0; then Clear().
    clsSMTPEmailPart();
    // Clear().
    ~clsSMTPEmailPart();
    clsSMTPEmailPart(const clsSMTPEmailPart&) = delete;
    clsSMTPEmailPart& operator=(const clsSMTPEmailPart&) = delete;

    // Returns the part to its cleared state: frees the work buffer (size 128, kind spkNone), empties
    // the error text, deletes the header lines and caches, closes and deletes the source's stream and
    // frees the source chunk, resets the source location, clears the cached flags and the percent,
    // empties the progress text and display name. Keeps the charset, line length, source
    // list, position, pending text, cache index, counters, encoding flags and tag state.
    void Clear();

    // Sets the progress text (when it differs) and recomputes the percent: done / total * 100,
    // truncated, at most 100; 0 when total is 0.
    void SetProgress(const UniString& text);

    // The work buffer, allocated when missing; null when it cannot be allocated (the encoders then
    // fall back). It holds WorkBufferAllocation() bytes.
    char* GetWorkBuffer() noexcept;
    // Bytes allocated for the work buffer: room for the output of one conversion chunk of
    // WorkBufferSize / 2 units at up to four bytes each, and a terminating 0.
    int WorkBufferAllocation() const noexcept;

    // True while encoded text of the current source line waits to be served.
    bool HasPendingText() const noexcept { return PendingStart < PendingText.size(); }
    // Empties the pending text.
    void ClearPendingText() noexcept;
    // True when a source list is set and its position is not at its end.
    bool HasMoreSource() const noexcept;

    // Sets the unique id of the message being generated; a different id drops every cache whose
    // lines carry the old one.
    void SetUniqueID(const std::string& id);
    // HTML part: the image names the next lines are rewritten with; other names than the cached
    // lines were rewritten with drop those caches, so that no line names an image no longer sent
    // or misses one sent now.
    void SetImageNames(const TStringList& names);

    // ---- Line encoder of the text part

    // The next output line of the current source list, without a line end: converts the next source
    // line to the part's charset when nothing is pending (trimmed for format=flowed, encoded as
    // ISO-2022-JP or quoted-printable), doubles a leading ".", space-stuffs flowed lines and cuts one
    // line: no wider than the line length allows in format=flowed and quoted-printable text, at
    // kHardLineCut in other text (a cut there would add a line break to it), and never so that "-- "
    // stands alone on a line. Empty when the source line was empty and when nothing is left; callers
    // tell the two apart with HasPendingText() and HasMoreSource().
    std::string GetNextEncodedLine();

    // ---- Text part

    // Makes this part the text part and builds its two header lines ("Content-Type: ...",
    // "Content-Transfer-Encoding: ..."). The charset is named as NormalizeCharSetName gives it. A
    // change of charset drops every cache, the related one included (its lines are in the old
    // charset's bytes); a change of line length (capped at 1000) or of the quoted-printable setting
    // drops the header, body and footer caches. `quotedPrintable` is the
    // message's flag that its own lists hold a character of 128 or more; the part also goes
    // quoted-printable when the "TextHeader" or "TextFooter" preference list holds one (they stand in
    // for the message's own), and when the transfer-encoding override names quoted-printable.
    // `keepWhole` (see KeepWhole) makes it quoted-printable in every case, ISO-2022-JP included
    // (the text is then ISO-2022-JP escaped and the result quoted-printable), and replaces a
    // transfer-encoding override that does not name quoted-printable. An override that no header
    // line can carry as it stands (StructuredHeaderValue) counts as none; the others are folded.
    void SetupTextPart(const UniString& charSet, const UniString& contentTypeOverride,
                       const UniString& transferEncodingOverride, int lineLength, bool quotedPrintable,
                       bool keepWhole = false);
    // Whether SetupTextPart with this content-type override makes format=flowed text: no override,
    // or one in which "flowed" comes after "format" (ASCII case ignored).
    static bool IsFlowedContentType(const UniString& contentTypeOverride);
    // Whether a transfer-encoding override (as folded for its header line) names an encoding that
    // leaves the lines as they are: "7bit", "8bit" or "binary", ASCII case ignored. Only such a label
    // fits lines that are not quoted-printable; any other (base64) would have readers decode them.
    static bool NamesIdentityEncoding(const std::string& transferEncoding);
    // The charset to pass to SetupTextPart or SetupHTMLPart for the part's header, body, footer and
    // related lines (`lists`, in that order; null lists are skipped): `asked` when it holds every
    // line, else "UTF-8" (CharSetForLines). While `asked` is the charset of the last call and every
    // list with lines is replayed from a complete cache, the part's charset stands and no line is
    // converted again. A header or footer list that holds other lines than its cache was made from
    // drops that cache first.
    UniString ChooseCharSet(std::initializer_list<const UniStringList*> lists, const UniString& asked);
    // Start a pass over a list (null = nothing to send).
    void SetTextHeaderSource(UniStringList* list);
    void SetTextBodySource(UniStringList* list);
    void SetTextFooterSource(UniStringList* list);
    void SetTextRelatedSource(UniStringList* list);
    // One encoded line of the current pass into *line (left as passed when nothing is produced);
    // true while more lines follow. A complete pass fills the list's cache, and later passes replay it.
    bool GetNextTextHeaderLine(std::string* line);
    bool GetNextTextBodyLine(std::string* line);
    bool GetNextTextFooterLine(std::string* line);
    bool GetNextTextRelatedLine(std::string* line);
    // Drop the body / related cache; called when the message's text body / related list changes.
    void ClearTextBodyCache();
    void ClearTextRelatedCache();

    // ---- HTML part

    // Makes this part the HTML part and builds its two header lines; every line is quoted-printable,
    // or ISO-2022-JP for that charset unless `keepWhole` (as for SetupTextPart) asks for
    // quoted-printable there too. Caches are dropped and overrides taken as by SetupTextPart. The
    // ISO-2022-JP lines are not cut (at most kHardLineCut bytes each, else `keepWhole` is needed).
    void SetupHTMLPart(const UniString& charSet, const UniString& contentTypeOverride,
                       const UniString& transferEncodingOverride, int lineLength, bool keepWhole = false);
    void SetHTMLHeaderSource(UniStringList* list);
    void SetHTMLBodySource(UniStringList* list);
    void SetHTMLFooterSource(UniStringList* list);
    void SetHTMLRelatedSource(UniStringList* list);
    bool GetNextHTMLHeaderLine(std::string* line, TStringList* imageNames);
    bool GetNextHTMLBodyLine(std::string* line, TStringList* imageNames);
    bool GetNextHTMLFooterLine(std::string* line, TStringList* imageNames);
    bool GetNextHTMLRelatedLine(std::string* line);
    std::string GetNextHTMLLine(TStringList* imageNames);
    void ClearHTMLRelatedCache();

    // ---- Attachment and inline-image parts

    void SetupAttachmentPart(const UniString& spec, const UniString& charSet);
    void SetupHTMLImagePart(const UniString& spec, int imageNumber, const UniString& charSet);
    void OpenAttachment();
    void OpenHTMLImage();
    bool GetNextAttachmentLine(std::string* line);
    bool GetNextHTMLImageLine(std::string* line);
    // During the encoding pass of an attachment or image: hands out the base64 lines that wait
    // encoded, each with its CR LF, all together but the last, which the line call then serves
    // (and which ends the pass when it is the file's last); done and the progress count them as
    // sent. *lines stays valid until the next call on the part. False, and nothing taken, when fewer
    // than two lines wait or no pass reads the file.
    bool TakeEncodedLines(std::string_view* lines);

    // ---- Passes over a line list, shared by the text and HTML parts

    // Produces the next encoded line of the current pass.
    using LineProducer = std::string (*)(clsSMTPEmailPart& part, TStringList* imageNames);

    // Starts a pass over `list` for the cache `which`: with `counted` total becomes the list's length
    // in UTF-16 units and done 0; the position goes to the list's first line, the pending text is
    // emptied and the cache index set to 0; a cached flag without a filled cache is cleared, and a
    // clear flag empties the cache.
    void StartListPass(UniStringList* list, int which, bool counted);
    // One line of the current pass: a build pass produces it with `produce` and appends it (or the
    // line as passed, when nothing is produced) to the cache; a replay pass takes the next cache entry.
    // With `counted` done grows by the line's length and the progress shows `progressText`; the end of
    // the pass resets the counters and progress. Returns true while more lines follow.
    bool NextListLine(std::string* line, int which, bool counted, const UniString& progressText,
                      LineProducer produce, TStringList* imageNames);
    // Empties the cache `which`, clears its flag, and ends the current pass.
    void DropCache(int which);
};
