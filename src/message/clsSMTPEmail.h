#pragma once

#include <functional>
#include <memory>
#include <stack>
#include <vector>

#include <string>
#include <string_view>
#include "message/clsSMTPEmailPart.h"
#include "message/enumSEGetLineState.h"
#include "text/DateTime.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

// The outgoing e-mail message: its addresses, subject, bodies, extra headers and attachment and
// inline-image specs, the MIME parts made from them, the header lines and the line generator that
// serves the finished message one line per call.
//
// Texts the caller leaves empty are taken from the preferences when a header or part is built. A
// list is "blank" when it is absent, has no items, or has exactly one empty item; a blank list counts
// as no list everywhere.
//
// A file that the caller named (a typed attachment path, a container's reference) and that must exist
// for the send to go on: looked for by the worker with the message's other files, before them, never
// on the host's thread (a file system that stops answering holds only the worker). Missing is the
// error when it does not exist; WithFileError appends the look-up's own error text to it. A look-up the
// system could not make (any error but "not found": a refusal, a shortage, EIO, ESTALE, ...) answers
// "Could not look at Attachment: " and its own text. A missing file is never dropped in silence.
//
// A file that is still to be written (Write set: a container's data, taken from the host): the worker
// runs Write in its place, which answers an error text (empty on success) and the entry of the file it
// wrote; that entry then takes the place of the attachment entry equal to Path. Its failure is the
// send's, never a drop.
struct stcNamedFile {
    UniString Path;
    UniString Missing;
    bool WithFileError = false;
    std::function<UniString(UniString* entry)> Write;
};

// Threads: the message has no lock. The host's thread fills it before a send; during the send the
// protocol worker alone calls PrepareToSend, the envelope operations, GetNextLine and
// GetCurrentPartStatus, and the host's thread leaves the message alone until the send has ended.
class clsSMTPEmail {
public:
    // --- Fields the caller fills (the compose dialog writes some of them directly).
    UniString OwnFrom;
    UniString OwnSubject;
    UniString DefaultXMailer;
    UniString OwnMimeVersion;
    UniString OwnReplyTo;
    UniString RecordID;
    UniString OwnCharSet;
    UniString TextContentType;
    UniString HTMLContentType;
    UniString TextContentTransferEncoding;
    UniString HTMLContentTransferEncoding;
    std::unique_ptr<UniStringList> ToList;
    std::unique_ptr<UniStringList> CCList;
    std::unique_ptr<UniStringList> BCCList;
    std::unique_ptr<UniStringList> ExtraHeaders;
    std::unique_ptr<UniStringList> TextBody;
    std::unique_ptr<UniStringList> TextHeader;
    std::unique_ptr<UniStringList> TextFooter;
    std::unique_ptr<UniStringList> TextRelated;
    std::unique_ptr<UniStringList> HTMLBody;
    std::unique_ptr<UniStringList> HTMLHeader;
    std::unique_ptr<UniStringList> HTMLFooter;
    std::unique_ptr<UniStringList> HTMLRelated;
    std::unique_ptr<UniStringList> Attachments;
    std::unique_ptr<UniStringList> HTMLImages;
    // Looked for by CheckAttachments before the attachments themselves (in this order; the first that
    // is missing is the error); go with the attachments (ClearAttachments, ClearAll).
    std::vector<stcNamedFile> NamedFiles;
    // 1 highest to 5 lowest; 3 means the "Priority" preference applies.
    int Priority = 3;

    // --- What the generator builds.
    std::unique_ptr<TStringList> HeaderList;
    std::unique_ptr<TStringList> ImageNames;
    TDateTime MessageDate = 0;
    std::unique_ptr<clsSMTPEmailPart> TextPart;
    std::unique_ptr<clsSMTPEmailPart> HTMLPart;
    std::vector<std::unique_ptr<clsSMTPEmailPart>> AttachmentParts;
    std::vector<std::unique_ptr<clsSMTPEmailPart>> ImageParts;
    bool PreambleWritten = false;
    // The own text body, header or footer holds a character of 128 or more.
    bool QuotedPrintable = false;
    bool HasText = false;
    bool HasHTML = false;
    // A message with no body and no file still has a body part: an empty text part, without the
    // header, footer or related lines a text body would get.
    bool EmptyTextPart = false;
    // A text body that goes with inline images and an HTML header or footer but no HTML body: the
    // HTML part's body, the text escaped as HTML (TextLinesAsHTML), which the part sends between that
    // header and footer beside the text part. Null when the message has no such shape.
    std::unique_ptr<UniStringList> TextAsHTMLBody;
    std::string UniqueID;
    std::string MessageID;
    // The local host name the SMTP client stores; used after the "@" of the Message-ID.
    std::string MessageIDDomain;
    enumSEGetLineState State = seNotStarted;
    int LineIndex = 0;
    unsigned PartIndex = 0;
    unsigned AttachmentCount = 0;
    unsigned ImageCount = 0;
    std::stack<enumSEGetLineState> PendingStates;
    // Why the generation in progress (or the last one) is incomplete: an attachment or image that
    // could not be opened or read in full. Empty while every part went out whole.
    UniString GenerationError;
    // A preference list that the text or HTML part is reading in the current pass; kept alive here
    // because the part does not own its source list.
    std::shared_ptr<UniStringList> PassPrefList;

    // Clears everything (ClearAll with no item list).
    clsSMTPEmail();
    ~clsSMTPEmail();
    clsSMTPEmail(const clsSMTPEmail&) = delete;
    clsSMTPEmail& operator=(const clsSMTPEmail&) = delete;

    // Clears the named items, or everything when `items` is blank. Answers the report: "All.", or
    // the cleared items' words joined by "; " ("Nothing" when none), then ".  WARNING: Unknown Clear
    // Items Specified: " and the unknown names when there are any, then ".".
    UniString ClearAll(const UniStringList* items);

    // --- Sender, subject and headers; each falls back to its preference.
    bool HasFrom();
    UniString GetFrom();
    // Stores the trimmed subject; logs "Subject set to: " or "Subject Cleared.".
    void SetSubject(const UniString& text);
    UniString GetSubject();
    // Logs "Default XMailer set to: " or "Default XMailer Cleared.".
    void SetDefaultXMailer(const UniString& text);
    UniString GetXMailer();
    UniString GetMimeVersion();
    // Empties *out and fills it with the own extra headers, then the "EmailHeaders" items whose
    // names the list does not hold yet. A null out does nothing.
    void GetExtraHeaders(UniStringList* out);
    int GetPriority();
    UniString GetReplyTo();
    // The own charset, else the "CharSet" preference, else "ISO-8859-1"; "ISO-8859-1" as well, with a
    // debug-log warning, for a name that is not a valid charset name (IsCharSetToken).
    UniString GetCharSet();
    // Stores the Message-ID domain (called by the SMTP client before it sends).
    void SetLocalHostName(const std::string& name);

    // --- Recipients and bodies.
    // Appends the trimmed address to the To list; logs "Added To Email Address: ".
    void AddTo(const UniString& address);
    // Appends the lines to the text body (the first continues its last line) and sets the
    // quoted-printable flag. A line after the first that begins with LF loses it: it is the rest of a
    // CR LF pair of the host's text, which the host cut at the CR. AddTextRelated and AddHTMLRelated
    // join their lines the same way.
    void AddTextBody(const UniStringList* lines);
    void ClearTextBody();
    bool HasTextHeader();
    bool HasTextFooter();
    bool HasHTMLHeader();
    bool HasHTMLFooter();
    void AddTextRelated(const UniStringList* lines);
    void ClearTextRelated();
    void AddHTMLRelated(const UniStringList* lines);

    // --- Header block.
    // "Ddd, DD Mmm YYYY hh:mm:ss +hhmm" with the current offset of local time from UTC.
    static std::string FormatEmailDate(TDateTime dateTime);
    // YYYYMMDDhhmmss.nnnnnn from the message date; never the same twice in a process.
    std::string MakeUniqueID();
    // "<" unique id ["." record ID] "@" domain ">"; the domain falls back to this machine's name, then
    // "localhost".
    std::string MakeMessageID();
    // Rebuilds the header list.
    void CreateHeaders();

    // --- Attachment and image lists, checks and envelope.
    void AddAttachment(const UniString& spec);
    void AddAttachments(const UniStringList* specs);
    void ClearAttachments();
    int GetAttachmentCount();
    int GetHTMLImageCount();
    // Empty when every named file exists (CheckNamedFiles) and every attachment file exists and opens,
    // else the named file's text, "Attachment does not exist: " ...
    UniString CheckAttachments();
    // Empty when every named file exists, else the first missing one's text (a file the system could
    // not look at is no missing file: its error is answered); a file to be written is written
    // (stcNamedFile::Write). The files looked for leave the list.
    UniString CheckNamedFiles();
    UniString CheckHTMLImages();
    // The sender and the reply address (own, else the preference) are outside input and are cleaned
    // like a recipient (CleanOneEmailAddress): each that is given must be one valid address, and its
    // normal form becomes the message's own. Answers "The From Email Address you specified appears
    // to be invalid: " or "The Reply-To Email Address you specified appears to be invalid: " and the
    // refused text; empty when both pass (or are empty).
    UniString CleanSenders();
    // Empty when every extra header (own and "EmailHeaders") that would be written has a name of at
    // most 200 characters, else "Email header name is too long (at most 200 characters): " and the
    // name's beginning: no header line can carry a longer one.
    UniString CheckExtraHeaders();
    // CleanSenders, the checks of the extra headers, attachments and images; when all pass the
    // generator restarts. Answers the first error.
    UniString PrepareToSend();
    // The sender's address proper for MAIL FROM, with its angle brackets (EnvelopeAddress); empty
    // when the message has no sender.
    std::string GetEnvelopeFrom();
    // Empties *out and fills it with the To, CC and BCC addresses (EnvelopeAddress); a null out does
    // nothing.
    void GetEnvelopeRecipients(TStringList* out);
    // The address proper of one address text as the envelope names it: the angle address that
    // SplitEmailAddress finds among the characters (the whole text when it has none), control
    // characters blanked, in ISO-8859-1. Uses no field of the message; any thread.
    static std::string EnvelopeAddress(const UniString& address);

    // --- Line generator.
    // The next line of the message, without its line end; "." ends the message (and is answered
    // again until the generator restarts).
    std::string GetNextLine();
    // The same into line, whose memory is reused.
    void GetNextLine(std::string& line);
    // While an attachment or inline image is being encoded: the next lines of its data together,
    // each with its CR LF, as TakeEncodedLines of the part hands them out; they are base64 and need
    // none of the checks a served piece passes through. Valid until the next call on the message.
    // False, and nothing taken, when the next piece must come from GetNextLine.
    bool GetNextEncodedLines(std::string_view* lines);
    // The progress text and percent of the part being sent; either pointer may be null.
    void GetCurrentPartStatus(UniString* text, int* percent);
    // The same without a copy: the percent, and in *text the part's progress text (an empty text
    // between parts), valid until the next GetNextLine. text may be null.
    int PeekCurrentPartStatus(const UniString** text) const;
    // Empty while the message went out whole; otherwise why it did not (a file that could not be
    // opened or read in full). The SMTP client checks it before it ends DATA and fails the send
    // rather than deliver an incomplete message.
    UniString GetGenerationError() const { return GenerationError; }

private:
    void ClearEverything();
    void DeleteTextPart();
    void DeleteHTMLPart();
    void ClearAttachmentParts();
    void ClearImageParts();
    // Sets QuotedPrintable from the own text body, header and footer lists that exist.
    void UpdateQuotedPrintable();
    bool HasHeaderOrFooter(const UniStringList* own, const char16_t* prefKey);
    void AppendLines(std::unique_ptr<UniStringList>& target, const UniStringList* lines);
    // Address form of a header: encoded name, angle address, encoded rest.
    std::string FormatAddress(clsSMTPEmailPart* part, const UniString& address, int used);
    UniString CheckFiles(UniStringList* own, const char16_t* prefKey, bool images);

    // Generator steps.
    void FirstCallSetup();
    void StepState(std::string* line);
    void Pop();
    void ErrorLine(std::string* line, const char* text, bool resetPartIndex);
    void MakeTextPart();
    void MakeHTMLPart();
    void MakeAttachmentParts();
    void MakeImageParts();
    void SetupNextPart(bool image, unsigned n);
    UniString PartSpec(bool image, unsigned n);
    void MakeImageNameList();
    // Builds TextAsHTMLBody when `wanted`, else drops it; a body that changed drops the HTML part's
    // cached body lines.
    void UpdateTextAsHTMLBody(bool wanted);
    // The list the HTML part sends as its body: TextAsHTMLBody when there is one, else HTMLBody.
    UniStringList* HTMLBodySource() const;
    // The own list when it is not blank, else the preference list of that key (kept in PassPrefList).
    UniStringList* OwnOrPrefList(UniStringList* own, const char16_t* prefKey);
    // After the body or footer of the text or HTML part: the related lines, or a pop.
    void RelatedOrPop(bool html);
    void RecordPartError(clsSMTPEmailPart* part);
    void PartHeaderStep(std::string* line, bool image);
    void PartDataStep(std::string* line, bool image);
    UniString OverrideOrHeader(const UniString& own, const char16_t* headerName);
};

// The text lines as the body of an HTML part that shows them as they are: one preformatted block,
// its opening tag on a line of its own, with "&", "<", ">" and '"' escaped and the blanks at a line's end as character
// references (an HTML line loses its trailing blanks). A line break inside an item starts a line.
UniStringList TextLinesAsHTML(const UniStringList& text);

// True when some byte is 128 or more; false for the empty text.
bool HasHighBitChar(const std::string& text);
// True when some UTF-16 unit is 128 or more.
bool HasNonAsciiChar(const UniString& text);
// False for a blank list, else whether some item holds a unit of 128 or more.
bool ListHasNonAsciiChar(const UniStringList* list);
// Whether the list is absent, has no items, or exactly one empty item.
bool IsBlankList(const UniStringList* list);
// What every served piece but the end line passes through before GetNextLine hands it out: each CR
// not followed by LF and each LF not preceded by CR becomes a blank; a first line that is exactly
// "." and every later line (after a CR LF inside the piece) that begins with "." get a second dot.
// The parts stuff the leading dot of the lines they serve themselves. Pure.
void GuardServedPiece(std::string& piece);
