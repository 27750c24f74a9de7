// The line generator, the attachment and inline-image parts and the checks before a send.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "MessageSandbox.h"
#include "MessageTestSupport.h"
#include "support/ChildProcess.h"
#include "message/AttachmentSpec.h"

namespace {

using MessageGenerator = MessageSandbox;

// The lines after the header block (the header lines end at the first line that is empty or that
// ends with CR LF, which a multipart header line does).
std::vector<std::string> Body(const std::vector<std::string>& lines, std::size_t headerCount) {
    return std::vector<std::string>(lines.begin() + static_cast<long>(headerCount), lines.end());
}

// A message without any body or file still ends its header with an empty line and carries one empty
// text part with its Content-Type, whatever text header and footer the preferences hold: readers
// refuse a header that runs into the end of the data.
TEST_F(MessageGenerator, ANothingMessageIsItsHeadersAndAnEmptyTextPart) {
    gPrefs.SetList(UniString(u"TextHeader"), UniString(u"Header"));
    gPrefs.SetList(UniString(u"TextFooter"), UniString(u"Footer"));
    clsSMTPEmail email;
    const std::vector<std::string> lines = Generate(email);
    ASSERT_TRUE(email.HeaderList);
    const std::vector<std::string> body = Body(lines, email.HeaderList->size());
    ASSERT_EQ(body.size(), 5u);
    EXPECT_EQ(body[0].rfind("Content-Type: text/plain; charset=", 0), 0u) << body[0];
    EXPECT_EQ(body[1], "Content-Transfer-Encoding: 7bit");
    EXPECT_EQ(body[2], "");
    EXPECT_EQ(body[3], "");
    EXPECT_EQ(body[4], ".");
    // After the end line, the end line again.
    EXPECT_EQ(email.GetNextLine(), ".");
    EXPECT_EQ(email.GetNextLine(), ".");
}

TEST_F(MessageGenerator, ATextMessageIsOnePartWithoutMultipartLines) {
    clsSMTPEmail email;
    UniStringList body = List({"Hello", ".", "World"});
    email.AddTextBody(&body);
    const std::vector<std::string> lines = Generate(email);
    const std::vector<std::string> rest = Body(lines, email.HeaderList->size());
    EXPECT_EQ(rest,
              (std::vector<std::string>{"Content-Type: text/plain; charset=\"ISO-8859-1\"; format=flowed",
                                        "Content-Transfer-Encoding: 7bit", "", "Hello", "..", "World", "."}));
}

// A body that gains a character the charset lacks turns the text part to UTF-8 in the next
// generation, the related lines encoded before in the old charset included.
TEST_F(MessageGenerator, ATextPartThatNoLongerFitsItsCharsetIsEncodedAgainInUTF8) {
    clsSMTPEmail email;
    UniStringList body = List({"Price"});
    email.AddTextBody(&body);
    UniStringList related;
    related.Add(UniString(u"caf\u00e9"));
    email.AddTextRelated(&related);
    auto part = [&email] {
        const std::vector<std::string> lines = Generate(email);
        return Body(lines, email.HeaderList->size());
    };
    EXPECT_EQ(part(), (std::vector<std::string>{
                          "Content-Type: text/plain; charset=\"ISO-8859-1\"; format=flowed",
                          "Content-Transfer-Encoding: quoted-printable", "", "Price", "caf=E9", "."}));
    UniStringList euro;
    euro.Add(UniString(u" 5 \u20ac"));
    email.AddTextBody(&euro);
    EXPECT_EQ(part(), (std::vector<std::string>{"Content-Type: text/plain; charset=\"UTF-8\"; format=flowed",
                                               "Content-Transfer-Encoding: quoted-printable", "",
                                               "Price 5 =E2=82=AC", "caf=C3=A9", "."}));
}

TEST_F(MessageGenerator, TwoAttachmentsOnlyMakeAMixedMultipartWithoutABody) {
    clsSMTPEmail email;
    email.AddAttachment(UniString(WriteFile("a.bin", std::string(46, 'a')).c_str()));
    email.AddAttachment(UniString((std::string("Named=") + WriteFile("b.gif", "")).c_str()));
    const std::vector<std::string> lines = Generate(email);
    const std::string id = email.UniqueID;
    const std::string delimiter = "--= Multipart Mixed Boundary " + id;
    const std::vector<std::string> rest = Body(lines, email.HeaderList->size());
    const std::vector<std::string> expected{
        "Content-Type: multipart/mixed;\r\n    boundary=\"= Multipart Mixed Boundary " + id + "\"\r\n",
        "This is a Multipart MIME Message.\r\n",
        delimiter,
        "Content-Type: application/octet-stream;\r\n    name=\"a.bin\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;\r\n    filename=\"a.bin\"",
        "",
        "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh",
        "YQ==",
        delimiter,
        "Content-Type: image/gif;\r\n    name=\"Named\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;\r\n    filename=\"Named\"",
        "",
        "",
        delimiter + "--",
        "."};
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(email.GetGenerationError().Length, 0);
}

TEST_F(MessageGenerator, EverythingNestsMixedRelatedAlternative) {
    clsSMTPEmail email;
    UniStringList text = List({"Text body"});
    email.AddTextBody(&text);
    email.HTMLBody = std::make_unique<UniStringList>(List({"<img src=logo.png><img src=CID:PART2>"}));
    email.HTMLImages = std::make_unique<UniStringList>();
    email.HTMLImages->Add(UniString(WriteFile("logo.png", "PNGDATA").c_str()));
    gPrefs.SetList(UniString("HTMLImages"),
                   UniString((std::string("My Photo!=") + WriteFile("p.jpg", "JPG")).c_str()));
    email.AddAttachment(UniString(WriteFile("doc.txt", "document").c_str()));
    const std::vector<std::string> lines = Generate(email);
    const std::string message = Join(lines);
    // Python's parser sees the nesting and every reference resolves.
    const std::string script =
        "import sys,email,email.policy,re\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "m=email.message_from_bytes(raw[:raw.rindex(b'.\\r\\n')],policy=email.policy.default)\n"
        "def t(p): return p.get_content_type()+('('+','.join(t(q) for q in p.iter_parts())+')' if "
        "p.is_multipart() else '')\n"
        "print(t(m))\n"
        "ids=[str(p['Content-ID']).strip('<>') for p in m.walk() if p['Content-ID']]\n"
        "html=[p for p in m.walk() if p.get_content_type()=='text/html'][0].get_content()\n"
        "refs=re.findall(r'cid:([^\"]+)',html)\n"
        "print(len(refs)==2 and all(ids.count(r)==1 for r in refs), sorted(refs)==sorted(ids))\n";
    EXPECT_EQ(
        message_test::RunPython(script, message),
        "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png,image/jpeg),"
        "application/octet-stream)\nTrue True\n");
    // The preamble goes out once; nested multiparts get an empty line instead.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "This is a Multipart MIME Message.\r\n"), 1);
    EXPECT_EQ(message.find("[[Tuvell_Unique_ID"), std::string::npos);
    ASSERT_TRUE(email.ImageNames);
    EXPECT_EQ(*email.ImageNames, (TStringList{"logo.png", "My Photo!"}));
    EXPECT_NE(message.find("Content-ID: <" + email.UniqueID + ".1.myphoto@local>"), std::string::npos);
}

// Inline images of any name get Content-IDs that are valid msg-ids, each named byte for byte by its
// "cid:" reference; a non-ASCII file name reaches readers of the Content-Type's name= as encoded
// words beside the Disposition's RFC 2231 form.
TEST_F(MessageGenerator, ImagesOfAnyNameGetValidContentIdsThatTheirReferencesName) {
    clsSMTPEmail email;
    UniStringList html;
    html.Add(UniString(u"<img src=\"\u65e5\u672c.png\"><img src=\"\u65e5\u672c\"><img src=CID:PART3>"));
    email.HTMLBody = std::make_unique<UniStringList>();
    email.HTMLBody->Assign(&html);
    email.HTMLImages = std::make_unique<UniStringList>();
    const std::string path = WriteFile("i.png", "PNG");
    for (const char16_t* name : {u"\u65e5\u672c.png", u"\u65e5\u672c", u"noext."})
        email.HTMLImages->Add(UniString(name) + UniString(u"=") + UniString(path.c_str()));
    email.AddAttachment(UniString(u"Rechnung_M\u00e4rz 2026.pdf=") +
                        UniString(WriteFile("r.pdf", "PDF").c_str()));
    const std::string message = Join(Generate(email));
    const std::string script =
        "import sys,re,email,email.header\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "m=email.message_from_bytes(raw[:raw.rindex(b'.\\r\\n')])\n"
        "atom=r\"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+\"\n"
        "valid=re.compile(r'<%s(\\.%s)*@%s(\\.%s)*>$'%(atom,atom,atom,atom))\n"
        "ids=[p['Content-ID'] for p in m.walk() if p['Content-ID']]\n"
        "html=[p for p in m.walk() if "
        "p.get_content_type()=='text/html'][0].get_payload(decode=True).decode()\n"
        "refs=re.findall(r'cid:([^\"]+)',html)\n"
        "print(all(valid.match(i) for i in ids), sorted('<'+r+'>' for r in refs)==sorted(ids), "
        "len(ids),flush=True)\n"
        "for p in m.walk():\n"
        "    if p.get_param('name'):\n"
        "        n=str(email.header.make_header(email.header.decode_header(p.get_param('name'))))\n"
        "        sys.stdout.buffer.write((n+'|'+p.get_filename()+'\\n').encode('utf-8'))\n";
    EXPECT_EQ(message_test::RunPython(script, message),
              "True True 3\n"
              "\xE6\x97\xA5\xE6\x9C\xAC.png|\xE6\x97\xA5\xE6\x9C\xAC.png\n"
              "\xE6\x97\xA5\xE6\x9C\xAC|\xE6\x97\xA5\xE6\x9C\xAC\n"
              "noext.|noext.\n"
              "Rechnung_M\xC3\xA4rz 2026.pdf|Rechnung_M\xC3\xA4rz 2026.pdf\n")
        << message;
    EXPECT_NE(message.find("Content-ID: <" + email.UniqueID + ".0.png@local>"), std::string::npos);
    EXPECT_NE(message.find("Content-ID: <" + email.UniqueID + ".1.image@local>"), std::string::npos);
    EXPECT_NE(message.find("Content-ID: <" + email.UniqueID + ".2.noext@local>"), std::string::npos);
    EXPECT_NE(message.find("filename*=UTF-8''Rechnung%5FM%C3%A4rz%202026.pdf"), std::string::npos);
}

// The HTML lines kept from one generation serve the next only while the same images go with them,
// under the same id: every reference names a part of the message being sent.
TEST_F(MessageGenerator, KeptHTMLLinesFollowTheImagesAndTheId) {
    clsSMTPEmail email;
    email.HTMLBody = std::make_unique<UniStringList>(List({"<p>x</p>", "<img src=logo.png>", "<img src=p.jpg>"}));
    const std::string logo = WriteFile("logo.png", "PNG"), photo = WriteFile("p.jpg", "JPG");
    // Images as the host sets them between sends: none, one, the other one first, then both again.
    const std::vector<std::vector<std::string>> sends = {{}, {logo}, {photo, logo}, {photo, logo}, {}};
    for (const auto& images : sends) {
        gPrefs.SetList(UniString("HTMLImages"), UniString(images.empty() ? "" : (images[0] + (images.size() > 1 ? "\r\n" + images[1] : "")).c_str()));
        email.State = seNotStarted;
        const std::string message = Join(Generate(email));
        std::vector<std::string> want;
        for (std::size_t n = 0; n < images.size(); ++n) {
            const std::string name = images[n] == logo ? "logo.png" : "p.jpg";
            const std::string id = email.UniqueID + "." + std::to_string(n) + "." + name + "@local";
            EXPECT_NE(message.find("Content-ID: <" + id + ">"), std::string::npos) << message;
            EXPECT_NE(message.find("\"cid:" + id + "\""), std::string::npos) << message;
        }
        // No other address: none of an earlier id, none of an image no longer sent.
        std::size_t count = 0;
        for (std::size_t at = message.find("cid:"); at != std::string::npos; at = message.find("cid:", at + 1)) ++count;
        EXPECT_EQ(count, images.size()) << message;
        if (images.empty()) {
            EXPECT_NE(message.find("<img src=3Dlogo.png>"), std::string::npos) << message;
        }
    }
}

// Headers and footers from the preferences change between sends without the message's setters: a
// kept line of an old one is never sent.
TEST_F(MessageGenerator, KeptHeaderAndFooterLinesFollowThePreferences) {
    clsSMTPEmail email;
    email.HTMLBody = std::make_unique<UniStringList>(List({"<p>body</p>"}));
    UniStringList text = List({"text body"});
    email.AddTextBody(&text);
    for (const std::u16string word : {u"first", u"second", u"\u65e5\u672c\u8a9e"}) {
        for (const char* key : {"HTMLHeader", "HTMLFooter", "TextHeader", "TextFooter"})
            gPrefs.SetList(UniString(key), UniString((UniString(key).ToAnsiString(ucsUTF8).Bytes() + " ").c_str()) +
                                               UniString(word.c_str()));
        email.State = seNotStarted;
        const std::string message = Join(Generate(email));
        for (const char* key : {"HTMLHeader", "HTMLFooter", "TextHeader", "TextFooter"}) {
            // Each line reads back in its part's charset (UTF-8 once a line holds what Latin-1 lacks).
            const bool utf8 = word.size() == 3;
            const std::string want =
                std::string(key) + " " + (utf8 ? "=E6=97=A5=E6=9C=AC=E8=AA=9E" : Utf8(UniString(word.c_str())));
            EXPECT_NE(message.find(want), std::string::npos) << want << "\n" << message;
        }
    }
}

TEST_F(MessageGenerator, TextWithImagesButNoHTMLStillCarriesTheText) {
    clsSMTPEmail email;
    UniStringList text = List({"The text"});
    email.AddTextBody(&text);
    email.HTMLImages = std::make_unique<UniStringList>();
    email.HTMLImages->Add(UniString(WriteFile("logo.png", "PNG").c_str()));
    const std::string message = Join(Generate(email));
    EXPECT_NE(message.find("\r\nThe text\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Content-Type: multipart/related;"), std::string::npos);
}

// A letterhead (the HTMLHeader preference with its logo) and a text body: the text goes whole in its
// own part and, escaped, inside the letterhead that shows the image. A later generation shows the
// text as it is then, and without the letterhead the text goes alone beside the image.
TEST_F(MessageGenerator, ALetterheadShowsTheTextBodyBesideTheTextPart) {
    gPrefs.SetList(UniString(u"HTMLHeader"), UniString(u"<p><img src=\"logo.png\"></p>"));
    clsSMTPEmail email;
    UniStringList text = List({"a <b> & \"c\"  "});
    email.AddTextBody(&text);
    email.HTMLImages = std::make_unique<UniStringList>();
    email.HTMLImages->Add(UniString(WriteFile("logo.png", "PNG").c_str()));
    auto htmlPart = [](const std::string& message) {
        const std::size_t at = message.find("Content-Type: text/html");
        if (at == std::string::npos) return std::string();
        // Its lines with the soft line breaks of quoted-printable taken out.
        std::string part = message.substr(at, message.find("\r\n--", at) - at);
        for (std::size_t soft; (soft = part.find("=\r\n")) != std::string::npos;) part.erase(soft, 3);
        return part;
    };
    std::string message = Join(Generate(email));
    EXPECT_NE(message.find("Content-Type: multipart/alternative;"), std::string::npos) << message;
    EXPECT_NE(message.find("\r\na <b> & \"c\"\r\n"), std::string::npos) << message;
    EXPECT_NE(htmlPart(message).find("<p><img src=3D\"cid:" + email.UniqueID + ".0.logo.png@local\"></p>\r\n"
                                     "<pre style=3D\"white-space: pre-wrap; font-family: inherit\">\r\n"
                                     "a &lt;b&gt; &amp; &quot;c&quot;&#32;&#32;</pre>"),
              std::string::npos)
        << message;
    email.ClearTextBody();
    UniStringList other = List({"one", "From here"});
    email.AddTextBody(&other);
    email.State = seNotStarted;
    message = Join(Generate(email));
    EXPECT_NE(htmlPart(message).find("\">\r\none\r\n=46rom here</pre>"), std::string::npos) << message;
    gPrefs.SetList(UniString(u"HTMLHeader"), UniString());
    email.State = seNotStarted;
    message = Join(Generate(email));
    EXPECT_EQ(htmlPart(message), "") << message;
    EXPECT_EQ(message.find("Content-Type: multipart/alternative;"), std::string::npos) << message;
}

TEST_F(MessageGenerator, AMissingHeaderListBecomesAnErrorLineAndTheRestFollows) {
    clsSMTPEmail email;
    UniStringList text = List({"Body"});
    email.AddTextBody(&text);
    ASSERT_EQ(email.PrepareToSend().Length, 0);
    ASSERT_EQ(email.GetNextLine().rfind("Message-ID: ", 0), 0u);
    email.HeaderList.reset();
    EXPECT_EQ(email.GetNextLine(), "ERROR: Email Headers are NULL!");
    EXPECT_EQ(email.GetNextLine().rfind("Content-Type: text/plain", 0), 0u);
}

TEST_F(MessageGenerator, ARegenerationHasANewIdAndEncodesTheFileAgain) {
    clsSMTPEmail email;
    const std::string path = WriteFile("photo.jpg", std::string(100, 'x'));
    email.AddAttachment(UniString(path.c_str()));
    UniStringList text = List({"Body"});
    email.AddTextBody(&text);
    const std::vector<std::string> first = Generate(email);
    const std::string firstId = email.UniqueID;
    // The end line stays until the generator restarts.
    EXPECT_EQ(email.GetNextLine(), ".");
    // The file is read as it is when the message goes out: no copy of an earlier pass stands in.
    WriteFile("photo.jpg", std::string(100, 'y'));
    const std::vector<std::string> second = Generate(email);
    EXPECT_NE(email.UniqueID, firstId);
    EXPECT_EQ(email.GetGenerationError().Length, 0);
    std::string a = Join(first), b = Join(second);
    for (std::string* text : {&a, &b}) {
        const std::string& id = text == &a ? firstId : email.UniqueID;
        for (std::size_t at = text->find(id); at != std::string::npos; at = text->find(id))
            text->replace(at, id.size(), "ID");
        text->erase(0, text->find("--= Multipart"));
    }
    // "xxx" is "eHh4", "yyy" is "eXl5": the same message but for the file's bytes.
    EXPECT_NE(a.find("eHh4eHh4"), std::string::npos);
    EXPECT_EQ(b.find("eHh4"), std::string::npos);
    EXPECT_NE(b.find("eXl5eXl5"), std::string::npos);
    EXPECT_EQ(a.substr(0, a.find("eHh4")), b.substr(0, b.find("eXl5")));
    EXPECT_TRUE(TempFolderEntries().empty());
}

// Lines of attachment data can be taken many at a time while the file is encoded: the message is the
// same as when every line is taken alone, its data is the file's base64, and a second generation
// encodes the file again the same way.
TEST_F(MessageGenerator, EncodedLinesTakenTogetherMakeTheSameMessage) {
    // Two full chunks of lines (the encoding pass's chunk: 5825 lines of 45 bytes) and a part of a
    // third, ending in a short line.
    constexpr std::size_t kChunkBytes = 5825 * 45;
    std::string bytes(2 * kChunkBytes + 1000 + 46, '\0');
    std::uint32_t seed = 7;
    for (char& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 24);
    }
    const std::string path = WriteFile("figures.bin", bytes);
    auto generate = [&](clsSMTPEmail& email, bool together, int* runs, std::vector<int>* percents) {
        std::vector<std::string> lines;
        EXPECT_EQ(email.PrepareToSend().Length, 0);
        for (int guard = 0; guard < 100000; ++guard) {
            std::string_view run;
            if (together && email.GetNextEncodedLines(&run)) {
                ++*runs;
                EXPECT_EQ(run.substr(run.size() - 2), "\r\n");
                for (std::size_t at = 0; at < run.size();) {
                    const std::size_t end = run.find("\r\n", at);
                    lines.emplace_back(run.substr(at, end - at));
                    at = end + 2;
                }
            } else {
                lines.push_back(email.GetNextLine());
                if (lines.back() == ".") break;
            }
            if (percents && email.State == seAttachmentData) {
                int percent = 0;
                email.GetCurrentPartStatus(nullptr, &percent);
                percents->push_back(percent);
            }
        }
        // The message's own id and the time it was made are the things that differ: the two
        // messages may be made on either side of a second's boundary.
        std::string text = Join(lines);
        for (std::size_t at = text.find(email.UniqueID); at != std::string::npos; at = text.find(email.UniqueID))
            text.replace(at, email.UniqueID.size(), "ID");
        const std::size_t date = text.find("\r\nDate: ");
        EXPECT_NE(date, std::string::npos);
        if (date != std::string::npos) text.replace(date, text.find("\r\n", date + 2) - date, "\r\nDate: D");
        return text;
    };
    clsSMTPEmail single, together;
    for (clsSMTPEmail* email : {&single, &together}) {
        email->AddAttachment(UniString(path.c_str()));
        UniStringList text = List({"Body"});
        email->AddTextBody(&text);
    }
    int runs = 0;
    std::vector<int> percents;
    const std::string expected = generate(single, false, &runs, nullptr);
    EXPECT_EQ(generate(together, true, &runs, &percents), expected);
    EXPECT_EQ(runs, 3) << "one run per chunk, its last line left to the line call";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GT(percents.back(), 95);
    EXPECT_EQ(together.GetGenerationError().Length, 0);

    // The data lines, each with CR LF, are the base64 of the file.
    const std::size_t first = expected.find("Content-Disposition: attachment;");
    const std::size_t dataStart = expected.find("\r\n\r\n", first) + 4;
    const std::size_t dataEnd = expected.find("\r\n--= Multipart", dataStart) + 2;
    const std::string data = expected.substr(dataStart, dataEnd - dataStart);
    EXPECT_EQ(message_test::RunPython("import base64,sys;sys.stdout.write(base64.b64decode(open(sys.argv[1],'rb').read()).hex())",
                                      data),
              message_test::RunPython("import sys;sys.stdout.write(open(sys.argv[1],'rb').read().hex())", bytes));

    // A second generation reads the file again, as the first did; nothing was left in the temporary
    // folder.
    runs = 0;
    EXPECT_EQ(generate(together, true, &runs, nullptr), expected);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(TempFolderEntries().empty());
}

// File names as long as the file system allows (255 bytes) for an attachment and an inline image:
// each part carries its file's name and bytes.
TEST_F(MessageGenerator, NamesOfTheLongestLengthAreSent) {
    std::string umlauts;
    for (int i = 0; i < 10; ++i) umlauts += "\xc3\xbc";  // 10 x U+00FC, two bytes each
    const std::string document = std::string(231, 'r') + umlauts + ".pdf";
    const std::string picture = std::string(251, 'p') + ".png";
    ASSERT_EQ(document.size(), 255u);
    ASSERT_EQ(picture.size(), 255u);
    clsSMTPEmail email;
    email.AddAttachment(UniString(WriteFile(document, "%PDF-1.4 document").c_str()));
    const std::string html = "<img src=\"" + picture + "\">";
    email.HTMLBody = std::make_unique<UniStringList>(List({html.c_str()}));
    email.HTMLImages = std::make_unique<UniStringList>();
    email.HTMLImages->Add(UniString(WriteFile(picture, "PNGDATA").c_str()));
    const std::vector<std::string> lines = Generate(email);
    EXPECT_EQ(email.GetGenerationError().Length, 0);
    const std::string script =
        "import sys,email,email.policy\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "m=email.message_from_bytes(raw[:raw.rindex(b'.\\r\\n')],policy=email.policy.default)\n"
        "for p in m.walk():\n"
        "  n=p.get_filename()\n"
        "  if n: print(len(n.encode()), ascii(n[-6:]), p.get_content())\n";
    EXPECT_EQ(message_test::RunPython(script, Join(lines)),
              "255 'pp.png' b'PNGDATA'\n255 '\\xfc\\xfc.pdf' b'%PDF-1.4 document'\n");
}

// The temporary folder plays no part in a message: one that is a link elsewhere, a file, missing or
// full makes no difference, and nothing is written there.
TEST_F(MessageGenerator, AnyTemporaryFolderWillDo) {
    std::filesystem::create_directories(root_ + "/elsewhere");
    std::ofstream(root_ + "/plain-file") << "x";
    std::filesystem::create_symlink(root_ + "/elsewhere", root_ + "/tmp/Tuvell Temp");
    for (const std::string folder : {root_ + "/tmp", root_ + "/plain-file", root_ + "/missing", std::string("/dev/full")}) {
        SCOPED_TRACE(folder);
        env_.Set("TMPDIR", folder);
        clsSMTPEmail email;
        email.AddAttachment(UniString(WriteFile("a.bin", std::string(1000, 'q')).c_str()));
        const std::string message = Join(Generate(email));
        EXPECT_EQ(Utf8(email.GetGenerationError()), "");
        EXPECT_NE(message.find("cXFx"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(root_ + "/elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/missing"));
}

TEST_F(MessageGenerator, AFileThatCannotBeReadIsNeverSentAsComplete) {
    clsSMTPEmail email;
    const std::string path = WriteFile("gone.bin", std::string(1000, 'z'));
    email.AddAttachment(UniString(path.c_str()));
    UniStringList text = List({"Body"});
    email.AddTextBody(&text);
    ASSERT_EQ(email.PrepareToSend().Length, 0);
    // The file disappears between the check and the generation.
    std::filesystem::remove(path);
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(email.GetNextLine());
        if (lines.back() == ".") break;
    }
    EXPECT_EQ(Utf8(email.GetGenerationError()).rfind("Attachment does not exist: ", 0), 0u);
    // The file comes back: the next generation encodes it, complete.
    WriteFile("gone.bin", std::string(1000, 'z'));
    Generate(email);
    EXPECT_EQ(email.GetGenerationError().Length, 0);
}

TEST_F(MessageGenerator, AFileRewrittenInPlaceWhileItIsReadIsNeverSentAsComplete) {
    // The file is rewritten at the same length after its first chunk has been read, as another
    // program saving over it would, or cut short: the send must not end a message holding both
    // versions, or a short chunk whose padding would stand in the middle of the data.
    for (const int row : {0, 1, 2}) {
        const bool image = row == 1, cut = row == 2;
        SCOPED_TRACE(cut ? "attachment cut short" : image ? "inline image" : "attachment");
        clsSMTPEmail email;
        // Longer than the encoding pass's first read (262,125 bytes), so that the rest is read later.
        const std::string path = WriteFile(image ? "torn.png" : "torn.bin", std::string(400000, 'a'));
        // An old modification time, so that the rewrite shows on a file system with coarse times.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        UniStringList text = List({"Body"});
        email.AddTextBody(&text);
        if (image) {
            email.HTMLBody = std::make_unique<UniStringList>(List({"<img src=torn.png>"}));
            email.HTMLImages = std::make_unique<UniStringList>();
            email.HTMLImages->Add(UniString(path.c_str()));
        } else {
            email.AddAttachment(UniString(path.c_str()));
        }
        ASSERT_EQ(email.PrepareToSend().Length, 0);
        std::vector<std::string> lines;
        bool rewritten = false;
        for (int guard = 0; guard < 100000; ++guard) {
            lines.push_back(email.GetNextLine());
            if (!rewritten && lines.back().rfind("YWFh", 0) == 0) {
                const int fd = ::open(path.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                const std::string fresh(400000, 'b');
                if (cut) {
                    ASSERT_EQ(::ftruncate(fd, 300000), 0);
                } else {
                    ASSERT_EQ(::pwrite(fd, fresh.data(), fresh.size(), 0), static_cast<ssize_t>(fresh.size()));
                }
                ::close(fd);
                rewritten = true;
            }
            if (lines.back() == ".") break;
        }
        ASSERT_TRUE(rewritten);
        // Bytes of the new version were read after those of the old one (or none after the cut) ...
        if (!cut) EXPECT_NE(Join(lines).find("YmJi"), std::string::npos);
        // ... so the generation reports the file (a short chunk as a changed file, not a failed read).
        const std::string expected =
            std::string(image ? "HTML Image File" : "Attachment File") + " changed while it was read: ";
        EXPECT_EQ(Utf8(email.GetGenerationError()).rfind(expected, 0), 0u) << Utf8(email.GetGenerationError());
        // The next generation reads the file as it now is, whole.
        Generate(email);
        EXPECT_EQ(email.GetGenerationError().Length, 0);
    }
}

TEST_F(MessageGenerator, AnUnchangedFileIsNeverTakenForAChangedOne) {
    // One file under two names (hard links), with whole-second times as a coarse file system keeps
    // them, read for three parts, by both names and as an inline image, and generated twice: nothing
    // changes it, so nothing fails.
    const std::string bytes(100000, 'z');
    const std::string path = WriteFile("same.png", bytes);
    const std::string link = path.substr(0, path.rfind('/')) + "/link.png";
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    const struct timespec coarse[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), coarse, 0), 0);
    clsSMTPEmail email;
    UniStringList text = List({"Body"});
    email.AddTextBody(&text);
    email.HTMLBody = std::make_unique<UniStringList>(List({"<img src=same.png>"}));
    email.HTMLImages = std::make_unique<UniStringList>();
    email.HTMLImages->Add(UniString(path.c_str()));
    email.AddAttachment(UniString(path.c_str()));
    email.AddAttachment(UniString(link.c_str()));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::vector<std::string> lines = Generate(email);
        EXPECT_EQ(Utf8(email.GetGenerationError()), "");
        // Each part carries the whole file: 2223 lines of base64 ("zzz" is "enp6").
        const auto parts = std::count_if(lines.begin(), lines.end(),
                                         [](const std::string& line) { return line.rfind("enp6", 0) == 0; });
        EXPECT_EQ(parts, 3 * 2223);
    }
}

TEST_F(MessageGenerator, ChecksNameTheFirstMissingFile) {
    clsSMTPEmail email;
    email.AddAttachment(UniString("  =/no/such/file.pdf  "));
    email.AddAttachment(UniString("/no/such/second.pdf"));
    EXPECT_EQ(Utf8(email.CheckAttachments()), "Attachment does not exist: C:\\no\\such\\file.pdf");
    email.ClearAttachments();
    email.AddAttachment(UniString(WriteFile("ok.txt", "x").c_str()));
    gPrefs.SetList(UniString("Attachments"), UniString("/no/pref.pdf"));
    EXPECT_EQ(Utf8(email.CheckAttachments()), "Attachment does not exist: C:\\no\\pref.pdf");
    EXPECT_EQ(email.GetAttachmentCount(), 2);
    // A blank preference list is no list.
    gPrefs.SetList(UniString("Attachments"), UniString(""));
    EXPECT_EQ(email.CheckAttachments().Length, 0);
    EXPECT_EQ(email.GetAttachmentCount(), 1);
    // A file of 2 GiB (sparse) is too large to send, and said so, not "open in another program".
    const std::string large = WriteFile("large.bin", "");
    std::filesystem::resize_file(large, std::uintmax_t{1} << 31);
    email.AddAttachment(UniString(large.c_str()));
    const std::string tooLarge = Utf8(email.CheckAttachments());
    EXPECT_EQ(tooLarge.rfind("Attachment is too large to send (2 GiB or more): C:", 0), 0u) << tooLarge;
    EXPECT_NE(tooLarge.find("large.bin"), std::string::npos) << tooLarge;
    email.ClearAttachments();
    email.AddAttachment(UniString(WriteFile("ok.txt", "x").c_str()));
    gPrefs.SetList(UniString("HTMLImages"), UniString("/no/image.png"));
    const enumSEGetLineState before = email.State = seTextBody;
    EXPECT_EQ(Utf8(email.PrepareToSend()), "HTML Image does not exist: C:\\no\\image.png");
    EXPECT_EQ(email.State, before);
}

// A file this process may not read (its mode or an access control list) is named for that, not as
// open in another program. As root the check runs as another user, whom modes bind.
TEST_F(MessageGenerator, AFileThatMayNotBeReadIsNamedSo) {
    const std::string denied = WriteFile("denied.txt", "x");
    ASSERT_EQ(::chmod(denied.c_str(), 0), 0);
    const std::string answer = test_support::AnswerOfChild([&] {
        if (::geteuid() == 0) {
            ::chmod(root_.c_str(), 0711);
            ::chmod((root_ + "/files").c_str(), 0711);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid failed");
        }
        clsSMTPEmail email;
        email.AddAttachment(UniString(denied.c_str()));
        return Utf8(email.CheckAttachments());
    });
    EXPECT_EQ(answer.rfind("Could not open Attachment (access denied): C:", 0), 0u) << answer;
    EXPECT_NE(answer.find("denied.txt"), std::string::npos) << answer;
}

TEST_F(MessageGenerator, ProgressFollowsThePartBeingSent) {
    clsSMTPEmail email;
    email.AddAttachment(UniString(WriteFile("p.bin", std::string(450, 'p')).c_str()));
    UniStringList text = List({"Body"});
    email.AddTextBody(&text);
    ASSERT_EQ(email.PrepareToSend().Length, 0);
    UniString status;
    int percent = -1;
    email.GetCurrentPartStatus(nullptr, nullptr);
    bool sawAttachment = false;
    for (;;) {
        const std::string line = email.GetNextLine();
        if (line == ".") break;
        email.GetCurrentPartStatus(&status, &percent);
        if (email.State == seAttachmentData && status.Length > 0) {
            EXPECT_EQ(Utf8(status), "Encoding Attachment: 'p.bin'...");
            EXPECT_GE(percent, 10);
            sawAttachment = true;
        }
        if (email.State == seMixedBoundary || email.State == seMixedEnd) {
            EXPECT_EQ(status.Length, 0);
            EXPECT_EQ(percent, 0);
        }
    }
    EXPECT_TRUE(sawAttachment);
}

TEST(ContentTypes, ByExtensionFromThePreferenceThenTheTable) {
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {{"a.jpg", "image/jpeg"},
                          {"a.Jpe", "image/jpeg"},
                          {"a.JPEG", "image/jpeg"},
                          {"noext", "application/octet-stream"},
                          {"a.swf", "application/x-shockwave-flash"},
                          {"a.bmp", "application/octet-stream"}};
    for (const Case& c : cases) EXPECT_EQ(GetContentTypeForFile(UniString(c.name)), c.type) << c.name;
}

TEST_F(MessageGenerator, ContentTypesPreferenceComesFirst) {
    gPrefs.SetList(UniString("ContentTypes"),
                   UniString("pdf=wrong/no-dot\r\n.PDF = application/pdf \r\n.pdf=second/x\r\n.gif=\r\n"
                             ".bmp= \t\r\n.bmp=image/bmp"));
    EXPECT_EQ(GetContentTypeForFile(UniString("r.pdf")), "application/pdf");
    // An entry without a type counts as absent: a later entry or the built-in table decides.
    EXPECT_EQ(GetContentTypeForFile(UniString("r.gif")), "image/gif");
    EXPECT_EQ(GetContentTypeForFile(UniString("r.bmp")), "image/bmp");
    EXPECT_EQ(GetContentTypeForFile(UniString("r.png")), "image/png");
    // An entry that no Content-Type line can carry as it stands (no MIME type, 8-bit, too long) counts
    // as absent too.
    gPrefs.SetList(UniString("ContentTypes"),
                   UniString((u".png=image/p\u00e9ng\r\n.png=image png\r\n.png=image/" +
                              std::u16string(1500, u'x') + u"\r\n.jpg=image/jpeg; name=\"a b\"")
                                 .c_str()));
    EXPECT_EQ(GetContentTypeForFile(UniString("r.png")), "image/png");
    EXPECT_EQ(GetContentTypeForFile(UniString("r.jpg")), "image/jpeg; name=\"a b\"");
}

// The writer's unique id stands only in its own lines: the caller's text that holds the marker or
// a boundary's text goes out as written, and no line of it can end or add a part.
TEST_F(MessageGenerator, TheCallersTextNeverCarriesTheWritersMarkers) {
    const std::string marker = "[[Tuvell_Unique_ID___________]]";
    clsSMTPEmail email;
    UniStringList text = List({"--= Multipart Mixed Boundary [[Tuvell_Unique_ID___________]]",
                               "Content-Type: application/pdf; name=invoice.pdf", "",
                               "--= Multipart Mixed Boundary [[Tuvell_Unique_ID___________]]--"});
    email.AddTextBody(&text);
    email.SetSubject(UniString(("Order " + marker).c_str()));
    email.RecordID = UniString(marker.c_str());
    email.AddAttachment(UniString((marker + "=" + WriteFile("a.txt", "attached")).c_str()));
    const std::vector<std::string> lines = Generate(email);
    const std::string message = Join(lines);
    ASSERT_EQ(email.UniqueID.size(), 21u);
    EXPECT_NE(message.find("Subject: Order " + marker + "\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("filename=\"" + marker + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("Message-ID: <" + email.UniqueID + ".__Tuvell_Unique_ID" + std::string(13, '_') + "@"),
              std::string::npos);
    // Only the writer's own delimiter lines begin with "--= ": the body's are quoted-printable.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("--= ", 0) == 0; }),
              3);
    EXPECT_NE(message.find("\r\n--=3D Multipart Mixed Boundary " + marker + "\r\n"), std::string::npos);
}

// A header value that no line can carry as it stands gives way to the writer's own; a header name
// too long for any line is refused before anything is sent.
TEST_F(MessageGenerator, HeaderValuesNoLineCanCarryGiveWayOrAreRefused) {
    clsSMTPEmail email;
    UniStringList text = List({"body"});
    email.AddTextBody(&text);
    email.OwnMimeVersion = UniString(u"1.0 (\u00e9)");
    email.RecordID = UniString(std::string(1500, 'r').c_str());
    email.HTMLBody = std::make_unique<UniStringList>(List({"<p>x</p>"}));
    gPrefs.SetList(UniString("EmailHeaders"),
                   UniString((u"Text-Content-Type=text/plain; x=\u00e9\r\nHTML-Content-Type=text/html; " +
                              std::u16string(1200, u'h') + u"\r\nHTML-Content-Transfer-Encoding=" +
                              std::u16string(1200, u'q'))
                                 .c_str()));
    const std::string message = Join(Generate(email));
    for (std::size_t start = 0; start < message.size();) {
        const std::size_t end = message.find("\r\n", start);
        EXPECT_LE(end - start, 998u);
        start = end + 2;
    }
    EXPECT_NE(message.find("Mime-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(message.find("Content-Type: text/plain; charset=\"ISO-8859-1\"; format=flowed\r\n"),
              std::string::npos);
    EXPECT_NE(message.find("Content-Type: text/html; charset=\"ISO-8859-1\"\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos);

    email.ExtraHeaders = std::make_unique<UniStringList>();
    email.ExtraHeaders->Add(UniString((std::string(1000, 'N') + "=value").c_str()));
    const UniString refused = email.PrepareToSend();
    EXPECT_EQ(Utf8(refused).rfind("Email header name is too long (at most 200 characters): NNN", 0), 0u)
        << Utf8(refused);
}

}  // namespace

namespace {

TEST_F(MessageGenerator, AnAccentedPreferenceFooterMakesTheTextQuotedPrintable) {
    clsSMTPEmail email;
    UniStringList text = List({"plain body"});
    email.AddTextBody(&text);
    gPrefs.SetList(UniString("TextFooter"), UniString(u"Gr\u00fc\u00dfe"));
    const std::string message = Join(Generate(email));
    EXPECT_NE(message.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("\r\nGr=FC=DFe\r\n"), std::string::npos) << message;
}

TEST_F(MessageGenerator, EnvelopeAddressesCarryNoLineBreaks) {
    clsSMTPEmail email;
    email.ToList = std::make_unique<UniStringList>(List({"a@example.com\r\nRSET"}));
    TStringList recipients;
    email.GetEnvelopeRecipients(&recipients);
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_EQ(recipients[0].find_first_of("\r\n"), std::string::npos);
}

}  // namespace

TEST(ServedPieces, AreDotStuffedLineByLine) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {".", ".."},
        {"..stuffed by the part", "..stuffed by the part"},
        {"first\r\n.", "first\r\n.."},
        {"first\r\n.second\r\n..third", "first\r\n..second\r\n...third"},
        {"Content-Type: multipart/mixed;\r\n    boundary=x\r\n",
         "Content-Type: multipart/mixed;\r\n    boundary=x\r\n"},
        {"bare\rCR and\nLF", "bare CR and LF"},
        {"bare\n.dot", "bare .dot"},
    };
    for (const auto& c : cases) {
        std::string piece = c.in;
        GuardServedPiece(piece);
        EXPECT_EQ(piece, c.out) << c.in;
    }
}
