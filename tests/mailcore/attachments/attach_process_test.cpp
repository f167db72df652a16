// The Attachments process: which messages and attachments it stores, the
// single content of repeated attachments, the records it indexes and the
// links that replace detached attachments, as python3's email package reads
// the result.
#include "tests/mailcore/attach_fixture.h"

#include "mailcore/attachments/attach_criteria.h"
#include "mailcore/attachments/attach_record.h"
#include "foundation/codecs/url_escape.h"
#include "storage/bin_store_entry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads the file byte for byte, so CR LF pairs reach the checks unchanged. A file that can't be
// opened gives an empty string, just like an empty file, so callers see the difference only
// through their own expectations on the text.
std::string AttachFileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The index files the process wrote, joined.
std::string AttachIndexText(const std::string& folder)
{
    std::string all;
    std::error_code error;
    // With the error code passed in, a folder that doesn't exist gives an empty range instead of
    // an exception, and the result is then an empty string. The order of the files is unspecified,
    // so a test that expects several records must not rely on which comes first.
    for (const auto& item : std::filesystem::directory_iterator(folder + "temp/attachxml/", error))
        all += AttachFileText(item.path().string());
    return all;
}

}  // namespace

// Each row puts its own settings on top of a 1 KB minimum, processes one message with one
// attachment and checks whether the store's file count grew by one or stayed.
TEST_F(AttachProcessTest, StoreRulesForSizeTypeNameSenderRecipientAndDirection)
{
    // Attachments of 2 KB (raw part above 2,048 bytes) unless a case says otherwise.
    struct Case {
        // Appended after "StoreMinSize=1", so the first two rows give that key twice and expect
        // the later value to count. The 2,048 bytes become 2,732 base64 characters, which puts the
        // raw part above a minimum of 2 KB but below one of 4 KB.
        const char* settings;
        const char* name;
        // This address is handed to Message beside the text, while the next field goes into the
        // text itself. The two differ in some rows to show that a match on either one is enough
        // for StoreSender, and that a row with neither matching stores nothing.
        const char* sender;
        const char* from;
        const char* recipient;
        bool stored;
    } cases[] = {
        {"StoreMinSize=2\n", "report.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", true},
        {"StoreMinSize=4\n", "report.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreTypes=pdf,doc\n", "report.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", true},
        {"StoreTypes=pdf,doc\n", "report.zip", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreTypes=pdf,doc\n", "REPORT.PDF", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreExcludeTypes=exe\n", "setup.exe", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"", "noextension", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreNames=*.pdf\n", "report.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", true},
        {"StoreNamesExclude=secret*\n", "Secret.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreSender=*@remote.org\n", "a.pdf", "ann@remote.org", "x@other.org", "bob@example.com", true},
        {"StoreSender=*@remote.org\n", "a.pdf", "x@other.org", "ann@remote.org", "bob@example.com", true},
        {"StoreSender=*@remote.org\n", "a.pdf", "x@other.org", "y@other.org", "bob@example.com", false},
        {"StoreSender=*@remote.org\n", "a.pdf", "prvs=1234abcd=ann@remote.org", "y@other.org", "bob@example.com",
         true},
        {"StoreSendersExclude=ann@*\n", "a.pdf", "ann@remote.org", "y@other.org", "bob@example.com", false},
        {"StoreRcpt=bob@*\n", "a.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", true},
        {"StoreRcpt=carl@*\n", "a.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreRcptsExclude=*@example.com\n", "a.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreDirections=Inbound\n", "a.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", true},
        {"StoreDirections=Outbound\n", "a.pdf", "ann@remote.org", "ann@remote.org", "bob@example.com", false},
        {"StoreDirections=Outbound\n", "a.pdf", "bob@example.com", "bob@example.com", "ann@remote.org", true},
        {"StoreDirections=Inbound+Internal\n", "a.pdf", "bob@example.com", "bob@example.com", "cy@example.com",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        Configure(std::string("StoreMinSize=1\n") + c.settings);
        // The count is compared as a difference, so a row doesn't depend on how many files the
        // rows before it stored. The seed also changes per row, which keeps every row's attachment
        // content apart from the others.
        const int64_t before = process->Store()->Files();
        auto email = Message(AttachMessageText({{c.name, AttachBytes(2048, ++n)}}, "Rules", c.from), c.sender,
                             {c.recipient});
        Process(*email);
        EXPECT_EQ(process->Store()->Files() - before, c.stored ? 1 : 0) << c.settings << c.name << " " << c.sender;
    }
}

// Finds by trial the header padding that makes the part 1,024 bytes long, then uses one byte less
// and exactly that padding to test both sides of the limit. The refusal must also be logged with
// the two sizes compared.
TEST_F(AttachProcessTest, ExactlyTheMinimumSizeIsStoredAndOneByteLessIsNot)
{
    Configure("StoreMinSize=1\n");
    // The raw part (headers and encoded body) is what is measured: a header
    // line of the part is padded until the part is 1,024 bytes, then one
    // byte shorter.
    auto message = [](size_t pad, int seed) {
        // The seed changes the bytes but not the length: 600 bytes always give 800 base64
        // characters. A padding found with one seed therefore gives the same part size with
        // another.
        std::string raw = AttachMessageText({{"a.bin", AttachBytes(600, seed)}});
        size_t header = raw.find("Content-Transfer-Encoding: base64");
        // The line goes in front of an existing header of the part, so it counts towards the
        // part's size, and each further 'p' adds one byte. If the searched header were not in the
        // text, insert would throw instead of building a wrong message.
        raw.insert(header, "X-Pad: " + std::string(pad, 'p') + "\r\n");
        return raw;
    };
    size_t pad = 0;
    for (; pad < 400; ++pad) {
        // The message is a temporary that lives until the end of this comparison, so the
        // attachment pointer must not be kept for later use. The messages that are processed are
        // built anew below.
        if (Message(message(pad, 0))->FindFirstAttachment(0)->GetSize() == 1024)
            break;
    }
    // A search without a hit leaves pad at 400, and this stops the test before it measures with a
    // useless padding. The size of the shorter message is asserted too, so that a refusal can only
    // be read as one byte too few.
    ASSERT_LT(pad, 400u);
    auto less = Message(message(pad - 1, 1), "ann@remote.org", {"bob@example.com"}, "less");
    ASSERT_EQ(less->FindFirstAttachment(0)->GetSize(), 1023);
    Process(*less);
    EXPECT_EQ(process->Store()->Files(), 0);
    EXPECT_TRUE(process->Lines().Has("Not storing attachment, size 1023<1024"));
    auto exactly = Message(message(pad, 2), "ann@remote.org", {"bob@example.com"}, "exactly");
    Process(*exactly);
    EXPECT_EQ(process->Store()->Files(), 1);
}

// The same 40 KB under two names must count as two files and 80 KB of attachments, yet lie on disk
// as one content with one meta file. The saved-size counter is read after each message to tell the
// two kinds of saving apart.
TEST_F(AttachProcessTest, TheSameAttachmentTwiceIsOneContentAndWhollySaved)
{
    // Compression is off so that the content takes its full 40 KB in the store. The expected
    // saving of the first attachment, its raw size less 40, would not hold with a smaller stored
    // file.
    Configure("StoreMinSize=1\nStoreCompress=false\n");
    const std::string bytes = AttachBytes(40 * 1024, 7);
    auto first = Message(AttachMessageText({{"plan.pdf", bytes}}), "ann@remote.org", {"bob@example.com"}, "first");
    auto second = Message(AttachMessageText({{"plan-copy.pdf", bytes}}), "ann@remote.org", {"bob@example.com"},
                          "second");
    Process(*first);
    const int32_t savedAfterFirst = Counter("AttachSizeSaved");
    // The raw part is counted in whole KB, as the counters are. 40,960 bytes need 54,616 base64
    // characters, so this is at least 53 and the first message saves at least 13 KB. The second
    // message stores no new content and adds the full value.
    const int64_t attachKB = first->FindFirstAttachment(0)->GetSize() / 1024;
    Process(*second);
    // Files counts stored instances rather than contents, which is why it is 2 here while the walk
    // through the folder below finds a single content file.
    EXPECT_EQ(process->Store()->Files(), 2);
    EXPECT_EQ(Counter("Attachments"), 2);
    EXPECT_EQ(Counter("AttachProcess"), 2);
    EXPECT_EQ(Counter("AttachSize"), 80);
    EXPECT_EQ(Counter("AttachSizeSaved") - savedAfterFirst, attachKB) << "the whole attachment counts as saved";
    EXPECT_EQ(savedAfterFirst, attachKB - 40) << "the base64 overhead of the first";
    int contents = 0, metas = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder.Path("data/attachments"))) {
        if (!item.is_regular_file())
            continue;
        // Files are told apart by the end of their names: both attachments are .pdf, so a second
        // copy of the content would show as a second .pdf file. Files with other endings are left
        // out of both counts.
        const std::string name = item.path().filename().string();
        if (name.ends_with(".meta"))
            ++metas;
        else if (name.ends_with(".pdf"))
            ++contents;
    }
    EXPECT_EQ(contents, 1);
    EXPECT_EQ(metas, 1);
}

// Puts markup characters into the subject, the display name and the file name, then checks the
// record both as written text and as read back. The sender is given with a prvs tag, and the
// record must show the plain address.
TEST_F(AttachProcessTest, IndexRecordsCarryTheMessageAndEscapeMarkup)
{
    Configure("StoreMinSize=1\n");
    auto email = Message(AttachMessageText({{"a<b>.pdf", AttachBytes(3000, 11)}},
                                           "Q&A <draft> \"final\"", "\"Ann & Co\" <ann@remote.org>"),
                         "prvs=0123abcd=ann@remote.org", {"bob@example.com", "cy@example.com"}, "m<1>");
    Process(*email);
    const std::string text = AttachIndexText(folder.Path());
    // A reverse search that may start only at position 0 succeeds just when the text begins with
    // the string, so this also fixes the order of the first attributes. The subject's double
    // quotes are expected as single ones, since a double quote would end the attribute.
    ASSERT_EQ(text.rfind("<file sbj=\"Q&amp;A &lt;draft&gt; 'final'\" sndr=\"ann@remote.org\" from=\"ann@remote.org\""
                         " disp=\"Ann &amp; Co\" sent=\"",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(" rcpt=\"bob@example.com,cy@example.com\" uid=\""), std::string::npos) << text;
    EXPECT_NE(text.find(" ext=\"pdf\" flags=\""), std::string::npos) << text;
    EXPECT_NE(text.find(" name=\"a&lt;b&gt;.pdf\" path=\""), std::string::npos) << text;
    EXPECT_NE(text.find(" size=\"3000\" cmp=\"1\"></file>"), std::string::npos) << text;
    // The first '<' after the opening one must belong to the closing tag. An unescaped '<' in a
    // value, or a second record in the text, would make the two positions differ.
    EXPECT_EQ(text.find('<', 1), text.find("</file>")) << "no markup inside the record: " << text;
    std::string value;
    ASSERT_TRUE(ReadRecordAttribute(text, "sbj", value));
    EXPECT_EQ(value, "Q&A <draft> 'final'");
    // The uid ties the index to the store: the value read from the record must open the entry,
    // whose name is still the original one without any escaping.
    ASSERT_TRUE(ReadRecordAttribute(text, "uid", value));
    CBinStore::FileInfo info;
    EXPECT_EQ(process->Store()->GetFileInfo(value.c_str(), info), 0);
    EXPECT_EQ(info.name, "a<b>.pdf");
}

// The rows show that a name is looked for only where an attribute can start: "sndr=" inside the
// quoted subject of the first row must not be taken for the sender. An empty value is found and
// reads as empty, while a missing attribute or a value without its closing quote is not found.
TEST(AttachRecord, ReadsEscapedAndBareValuesAttributeByAttribute)
{
    struct Case {
        const char* record;
        const char* name;
        const char* value;  // null: not found
    } cases[] = {
        {"<eml sbj=\"a sndr=\" sndr=\"x@y.org\"/>", "sndr", "x@y.org"},
        {"<eml sbj=\"1 &lt; 2 &amp;&#9;3\"/>", "sbj", "1 < 2 &\t3"},
        {"<eml sbj=\"1 < 2 & 3\"/>", "sbj", "1 < 2 & 3"},
        {"<file rcpt=\"\" uid=\"abc\"></file>", "rcpt", ""},
        {"<file rcpt=\"\" uid=\"abc\"></file>", "disp", nullptr},
        {"<eml sbj=\"cut", "sbj", nullptr},
    };
    for (const Case& c : cases) {
        std::string value;
        bool found = ReadRecordAttribute(c.record, c.name, value);
        EXPECT_EQ(found, c.value != nullptr) << c.record;
        if (c.value) {
            EXPECT_EQ(value, c.value) << c.record;
        }
    }
    std::string written;
    // The length of 10 is the number of characters before the terminator, the control character
    // included. The result starts with a blank, so an attribute can be appended directly to a tag
    // name or to the attribute before it, as the loop below does.
    AppendRecordAttribute(written, "sbj", std::string("a\"b&c<d>e\x01", 10));
    EXPECT_EQ(written, " sbj=\"a'b&amp;c&lt;d&gt;e&#1;\"");

    // Any bytes but the double quote (written as "'") and NUL (left out)
    // read back as they were, and never put markup or control characters
    // into the record.
    for (int seed = 1; seed <= 300; ++seed) {
        // Lengths run from 0 to 39, and seeds divisible by 40 give the empty value, which must be
        // found as well.
        std::string value = AttachBytes(static_cast<size_t>(seed % 40), seed);
        std::string record = "<eml";
        AppendRecordAttribute(record, "sbj", value);
        // The second attribute shows that the first one ended where it should: a stray quote
        // inside the random value would make the reader miss this one or return something else.
        AppendRecordAttribute(record, "rcpt", "x");
        record += "/>";
        // The expected value gets the two changes that writing makes for good, after the record
        // was built from the untouched bytes. Done earlier, they would keep NUL and double quotes
        // from ever reaching the writer.
        std::erase(value, '\0');
        std::replace(value.begin(), value.end(), '"', '\'');
        std::string read;
        ASSERT_TRUE(ReadRecordAttribute(record, "sbj", read)) << seed;
        EXPECT_EQ(read, value) << seed;
        ASSERT_TRUE(ReadRecordAttribute(record, "rcpt", read)) << seed;
        EXPECT_EQ(read, "x") << seed;
        // Cuts off the leading "<" and the closing "/>", three characters in all, since these are
        // the only angle brackets the record may hold.
        const std::string inside = record.substr(1, record.size() - 3);
        EXPECT_EQ(inside.find_first_of("<>\r\n\t"), std::string::npos) << seed;
    }
}

// Checks the verdict together with the exact reason text, which names the address and the pattern
// that decided. The rows set at most one criterion each, so each reason can be traced to one
// setting.
TEST(AttachCriteria, ReasonsNameWhatMatched)
{
    AttachDomains owner;
    struct Case {
        uint32_t directions;
        const char* senders;
        const char* sendersExcluded;
        const char* recipients;
        const char* recipientsExcluded;
        const char* sender;
        bool match;
        const char* reason;
    } cases[] = {
        {2, "", "", "", "", "ann@remote.org", false, "direction not matched"},
        {1, "", "", "", "", "ann@remote.org", true, "direction"},
        {0, "*@remote.org", "", "", "", "ann@remote.org", true,
         "direction and sender <ann@remote.org> matched included sender <*@remote.org>"},
        {0, "*@nowhere.org", "", "", "", "ann@remote.org", false, "direction but sender did not match"},
        {0, "", "ann@*", "", "", "ann@remote.org", false, "direction and sender matched excluded sender <ann@*>"},
        {0, "", "", "cy@*", "", "ann@remote.org", false, "direction but no recipient matched"},
        {0, "", "", "bob@*", "", "ann@remote.org", true,
         "direction and recipient <bob@example.com> matched included recipient <bob@*>"},
        {0, "", "", "", "*@example.com", "ann@remote.org", false,
         "direction and recipient <bob@example.com> matched excluded recipient <*@example.com>"},
    };
    for (const Case& c : cases) {
        CAttachCriteria criteria;
        criteria.directions = c.directions;
        auto list = [](const char* pattern) {
            auto made = std::make_unique<CWildList>(4, 0);
            // An empty pattern leaves the list empty instead of adding an entry, because an empty
            // list means no restriction: the row with only a direction set matches although all
            // four of its lists are empty.
            if (*pattern)
                made->AddCopy(pattern);
            return made;
        };
        criteria.senders = list(c.senders);
        criteria.sendersExcluded = list(c.sendersExcluded);
        criteria.recipients = list(c.recipients);
        criteria.recipientsExcluded = list(c.recipientsExcluded);
        CEmail email;
        AttachRaw(email, "From: ann@remote.org\r\nSubject: x\r\n\r\nbody\r\n");
        email.SetSender(c.sender);
        email.envelope.AddRecipient("bob@example.com");
        std::string reason;
        EXPECT_EQ(criteria.Match(email, &owner.domains, reason), c.match) << c.reason;
        EXPECT_EQ(reason, c.reason);
    }
}

// Tries no web interface, one with an empty address and one with an address. The first two must
// fall back to storing only, each with its own log line, so the checks can tell the two causes
// apart. Only the last keeps detaching and has a download page.
TEST_F(AttachProcessTest, DetachingNeedsAWebInterfaceWithAnAddress)
{
    Configure("Action=Store and detach\n");
    EXPECT_EQ(process->action, kAttachStoreOnly);
    EXPECT_TRUE(process->Lines().Has("Detaching disabled as no web interface enabled"));
    Configure("Action=Store and detach\n", "");
    EXPECT_EQ(process->action, kAttachStoreOnly);
    EXPECT_TRUE(process->Lines().Has("Detaching disabled as no web interface URL configured"));
    Configure("Action=Store and detach\n", "http://mail.example.com");
    EXPECT_EQ(process->action, kAttachStoreAndDetach);
    EXPECT_TRUE(process->Lines().Has(
        "Detaching enabled, replacing attachments with links to server 'http://mail.example.com'"));
    ASSERT_NE(process->DownloadPage(), nullptr);
}

TEST_F(AttachProcessTest, LinkTypesGiveTheirPartsAsPythonReadsThem)
{
    // The messages go from bob to cy, both at example.com, so detaching must be allowed for
    // internal mail. The 1 KB minimum separates the attachments: the two of 3,000 bytes are
    // detached, while the four bytes of small.txt stay in the message.
    const std::string detach = "Action=Store and detach\nStoreMinSize=1\nDetachMinSize=1\n"
                               "DetachDirectionInternal=true\n";
    // A part is expected as type, name and an "added" mark, followed by its content where it has
    // any. The summary types write links into both text bodies and add one part listing them, and
    // the shortcut type leaves the bodies alone and adds one .url part per attachment. The '&' of
    // a link is escaped in HTML but not in plain text.
    struct Case {
        const char* settings;
        const char* expected;  // python's lines with the link ids blanked as ID
    } cases[] = {
        {"DetachLinkType=Text summary\n",
         "multipart/mixed|-|-\n"
         "multipart/alternative|-|-\n"
         "text/plain|-|-\n"
         "TEXT:Link to a&b.pdf: http://mail.example.com/att/?act=binfile&prm=ID Link to c.doc: http://mail.example.com/att/?act=binfile&prm=ID Hello Bob.\n"
         "text/html|-|-\n"
         "HTML:<html><body> <br><br>Link to <a target=\"wndAttach\" title=\"a&amp;b.pdf\" href=\"http://mail.example.com/att/?act=binfile&amp;prm=ID\">a&amp;b.pdf</a><br> <br><br>Link to <a target=\"wndAttach\" title=\"c.doc\" href=\"http://mail.example.com/att/?act=binfile&amp;prm=ID\">c.doc</a><br> <p>Hello Bob.</p></body></html>\n"
         "text/plain|small.txt|-\n"
         "BODY:tiny\n"
         "text/plain|attachments.txt|added\n"
         "BODY:Attached files can be accessed through the following links: Link to a&b.pdf: http://mail.example.com/att/?act=binfile&prm=ID Link to c.doc: http://mail.example.com/att/?act=binfile&prm=ID\n"},
        {"DetachLinkType=HTML summary\nDetachLinkPos=End\nDetachDownloadPage=true\n",
         "multipart/mixed|-|-\n"
         "multipart/alternative|-|-\n"
         "text/plain|-|-\n"
         "TEXT:Hello Bob. Link to a&b.pdf: http://mail.example.com/att/?act=download&prm=ID Link to c.doc: http://mail.example.com/att/?act=download&prm=ID\n"
         "text/html|-|-\n"
         "HTML:<html><body><p>Hello Bob.</p> <br><br>Link to <a target=\"wndAttach\" title=\"a&amp;b.pdf\" href=\"http://mail.example.com/att/?act=download&amp;prm=ID\">a&amp;b.pdf</a><br> <br><br>Link to <a target=\"wndAttach\" title=\"c.doc\" href=\"http://mail.example.com/att/?act=download&amp;prm=ID\">c.doc</a><br> </body></html>\n"
         "text/plain|small.txt|-\n"
         "BODY:tiny\n"
         "text/html|attachments.html|added\n"
         "BODY:<html><title>Replaced attachments</title><body>Attached files can be accessed through the "
         "following links:<br> <br><br>Link to <a target=\"wndAttach\" title=\"a&amp;b.pdf\" href=\"http://mail.example.com/att/?act=download&amp;prm=ID\">a&amp;b.pdf</a><br> <br><br>Link to <a target=\"wndAttach\" title=\"c.doc\" href=\"http://mail.example.com/att/?act=download&amp;prm=ID\">c.doc</a><br> </body></html>\n"},
        {"DetachLinkType=Shortcut\n",
         "multipart/mixed|-|-\n"
         "multipart/alternative|-|-\n"
         "text/plain|-|-\n"
         "TEXT:Hello Bob.\n"
         "text/html|-|-\n"
         "HTML:<html><body><p>Hello Bob.</p></body></html>\n"
         "text/plain|small.txt|-\n"
         "BODY:tiny\n"
         "application/octet-stream|a&b.pdf.url|added\n"
         "BODY:[InternetShortcut] URL=http://mail.example.com/att/?act=binfile&prm=ID\n"
         "application/octet-stream|c.doc.url|added\n"
         "BODY:[InternetShortcut] URL=http://mail.example.com/att/?act=binfile&prm=ID\n"},
    };
    for (const Case& c : cases) {
        Configure(detach + c.settings, "http://mail.example.com");
        auto email = Message(AttachMessageText({{"a&b.pdf", AttachBytes(3000, 21)},
                                                {"small.txt", "tiny", "text/plain"},
                                                {"c.doc", AttachBytes(3000, 22)}}),
                             "bob@example.com", {"cy@example.com"});
        std::string serialised = Process(*email);
        std::string parts = PythonParts(serialised, folder.Path());
        // Ids differ between runs: blank them, and check each opens its entry.
        std::string blanked;
        // Copies the text up to and including each "prm=", writes ID in place of the value and
        // goes on at the character that ended it. "prm=abc\" href" thus becomes "prm=ID\" href".
        // When no further "prm=" is found, the rest is copied and the loop ends.
        for (size_t at = 0;;) {
            size_t id = parts.find("prm=", at);
            blanked += parts.substr(at, id == std::string::npos ? std::string::npos : id + 4 - at);
            if (id == std::string::npos)
                break;
            // A link is followed by a blank or a line end in plain text and by the closing quote
            // in HTML, so these three characters end an id in all the link types.
            size_t end = parts.find_first_of(" \"\n", id + 4);
            std::string encoded = parts.substr(id + 4, end - id - 4);
            CStr decoded(encoded.c_str());
            // Decoding works in the string's own buffer and returns the new length, which has to
            // be stored back. The store is asked for the decoded id, while the encoded form is
            // kept for the failure message.
            decoded.length = URLDecode(decoded.data, 0);
            CBinStore::FileInfo info;
            EXPECT_EQ(process->Store()->GetFileInfo(decoded.data, info), 0) << encoded;
            blanked += "ID";
            at = end;
        }
        EXPECT_EQ(blanked, c.expected) << c.settings;
        const std::string header = serialised.substr(0, serialised.find("\r\n\r\n"));
        // The first and the last hit are the same only if the name doesn't occur twice, so
        // rewriting the message must not leave a second Content-Type line in its top header.
        EXPECT_EQ(header.find("Content-Type:"), header.rfind("Content-Type:")) << header;
    }
}

// small.pdf is far below the 32 KB needed for detaching and goes only because the whole message
// reaches 128 KB. filler.bin supplies that size, but its type is excluded, so both attachments are
// stored and one is detached.
TEST_F(AttachProcessTest, LargeMessagesDetachSmallAttachmentsIntoTheirTextBodiesOnly)
{
    Configure("Action=Store and detach\nStoreMinSize=1\nDetachMinSize=32\nDetachMinTotalSize=128\n"
              "DetachDirectionInternal=true\nDetachExcludeTypes=bin\n",
              "http://mail.example.com");
    // The inner multipart has three views to show which ones take links: the first plain text and
    // the HTML do, the second plain text stays as it is. The first is quoted-printable in
    // iso-8859-1, so inserting a link must not spoil its encoding.
    const std::string raw =
        "From: bob@example.com\r\nTo: cy@example.com\r\nSubject: Big\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n"
        "\r\nCaf=E9 opens at nine.\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<html><body>Caf&eacute;</body></html>\r\n"
        "--inner\r\nContent-Type: text/plain\r\n\r\nThird view.\r\n--inner--\r\n"
        "--outer\r\nContent-Type: application/pdf; name=\"small.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"small.pdf\"\r\n\r\n" +
        AttachBase64(AttachBytes(1500, 51)) +
        "\r\n--outer\r\nContent-Type: application/octet-stream; name=\"filler.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"filler.bin\"\r\n\r\n" +
        AttachBase64(AttachBytes(150 * 1024, 52)) + "\r\n--outer--\r\n";
    auto email = Message(raw, "bob@example.com", {"cy@example.com"});
    // 153,600 bytes make 204,800 base64 characters, well above the limit of 131,072. Without this
    // size small.pdf would stay attached, and the test would fail for a reason unrelated to
    // detaching.
    ASSERT_GE(email->GetSize(), 128 * 1024);
    std::string parts = PythonParts(Process(*email), folder.Path());
    EXPECT_EQ(Counter("Attachments"), 2);
    EXPECT_EQ(Counter("AttachDetach"), 1);
    EXPECT_TRUE(process->Lines().Has("Not detaching attachment, file type 'bin' not matched"));
    std::istringstream lines(parts);
    std::vector<std::string> seen;
    // Cuts each line at its first link id, as ids differ between runs; a line without one is kept
    // whole. The cut also drops the text after the link, which is why the original words of the
    // first body are checked separately at the end.
    for (std::string line; std::getline(lines, line);)
        seen.push_back(line.substr(0, line.find("prm=")));
    const std::vector<std::string> expected = {
        "multipart/mixed|-|-",
        "multipart/alternative|-|-",
        "text/plain|-|-",
        "TEXT:Link to small.pdf: http://mail.example.com/att/?act=binfile&",
        "text/html|-|-",
        "HTML:<html><body> <br><br>Link to <a target=\"wndAttach\" title=\"small.pdf\" "
        "href=\"http://mail.example.com/att/?act=binfile&amp;",
        "text/plain|-|-",
        "TEXT:Third view.",
        "application/octet-stream|filler.bin|-",
        "text/plain|attachments.txt|added",
        "BODY:Attached files can be accessed through the following links: Link to small.pdf: "
        "http://mail.example.com/att/?act=binfile&",
    };
    EXPECT_EQ(seen, expected) << parts;
    EXPECT_NE(parts.find("Café opens at nine."), std::string::npos) << "the quoted-printable body still decodes";
}

// Two subjects keep a message from being processed at all, so nothing is stored. The third message
// is stored but fails the detach direction. In each case the log must give the cause.
TEST_F(AttachProcessTest, ReportsRepliesAndUnmatchedDetachCriteriaLeaveAttachmentsAlone)
{
    struct Case {
        const char* subject;
        const char* extra;  // further header lines
        const char* line;
        int stored;
    } cases[] = {
        {"Undeliverable: plan", "", "Not processing NDR 'Undeliverable: plan' <m1> for attachments", 0},
        {"Out of Office: back Monday", "", "Not processing Out of office response 'Out of Office: back Monday' <m1> "
                                           "for attachments", 0},
        {"Plan", "", "Not detaching attachments for email (direction not matched)", 1},
    };
    for (const Case& c : cases) {
        // Everything else that detaching needs is in place: the action, a web address and an
        // attachment above both 1 KB minimums, with 2,668 base64 characters. Only the cause named
        // in the row can then keep the attachment in the message.
        Configure("Action=Store and detach\nStoreMinSize=1\nDetachMinSize=1\nDetachDirectionExternal=true\n",
                  "http://mail.example.com");
        const int64_t before = process->Store()->Files();
        auto email = Message(AttachMessageText({{"plan.pdf", AttachBytes(2000, 61)}}, c.subject), "ann@remote.org",
                             {"bob@example.com"});
        // Must be taken before Process, which may rewrite the message it is given; taken
        // afterwards, the comparison would hold even for a changed message.
        const std::string raw = Serialised(*email);
        const std::string written = Process(*email);
        EXPECT_TRUE(process->Lines().Has(c.line)) << c.subject;
        EXPECT_EQ(process->Store()->Files() - before, c.stored) << c.subject;
        EXPECT_EQ(written, raw) << "the message is unchanged: " << c.subject;
    }
}

// Three attachments share two contents, and reindexing must give one record per instance, not per
// content. a.pdf and b.pdf have the same bytes but must keep their own names and subjects.
TEST_F(AttachProcessTest, ReindexPostsTheRecordOfEveryLiveInstance)
{
    Configure("StoreMinSize=1\n");
    const std::string shared = AttachBytes(3000, 71);
    auto first = Message(AttachMessageText({{"a.pdf", shared}}, "First"), "ann@remote.org", {"bob@example.com"}, "f");
    auto second = Message(AttachMessageText({{"b.pdf", shared}, {"c.doc", AttachBytes(3000, 72)}}, "Second"),
                          "ann@remote.org", {"bob@example.com"}, "s");
    Process(*first);
    Process(*second);
    // Clears the records written while the messages were processed, so that the three found below
    // can only come from Reindex.
    std::filesystem::remove_all(folder.Path("temp/attachxml"));
    EXPECT_EQ(process->Reindex(), 3);
    const std::string text = AttachIndexText(folder.Path());
    size_t records = 0;
    for (size_t at = text.find("<file"); at != std::string::npos; at = text.find("<file", at + 1)) {
        ++records;
        std::string id, name, subject;
        ASSERT_TRUE(ReadRecordAttribute(text.substr(at), "uid", id));
        ASSERT_TRUE(ReadRecordAttribute(text.substr(at), "name", name));
        ASSERT_TRUE(ReadRecordAttribute(text.substr(at), "sbj", subject));
        CBinStore::FileInfo info;
        ASSERT_EQ(process->Store()->GetFileInfo(id.c_str(), info), 0) << name;
        EXPECT_EQ(info.name, name);
        EXPECT_EQ(subject, name == "a.pdf" ? "First" : "Second") << name;
    }
    EXPECT_EQ(records, 3u) << text;
}

// Stored instances past StoreExpiry go as StoreExpireAction says: a shared
// content stays while a younger instance needs it; Move puts the contents
// of the last expired instances into StoreExpireTo. The alert level is
// logged when the store still holds that many live files after the pass.
TEST_F(AttachProcessTest, ExpiryDeletesOrMovesInstancesPastTheirAge)
{
    // With an expiry of 3,600 seconds, a pass 1,800 seconds later finds nothing due and one 7,200
    // seconds later finds all three instances due. Moving them leaves only two files, since a.pdf
    // and b.pdf share one content.
    struct Case {
        const char* action;
        int64_t later;       // seconds after the adds that Expire runs
        int32_t expired;
        int32_t liveLeft;    // live instances left in the store
        size_t moved;        // content files in the expiry folder
    } cases[] = {
        {"None", 7200, 0, 3, 0},
        {"Delete", 1800, 0, 3, 0},
        {"Delete", 7200, 3, 0, 0},
        {"Move", 7200, 3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.later));
        // Both folders are emptied before the process is configured, because the live instances
        // and the moved files are counted in full and not as differences. Leftovers of one row
        // would falsify the next.
        std::filesystem::remove_all(folder.Path("data"));
        std::filesystem::remove_all(folder.Path("temp/expired"));
        Configure(std::string("StoreMinSize=1\nStoreExpiry=3600\nStoreAlertCount=3\nStoreExpireAction=") + c.action +
                  "\n");
        const std::string shared = AttachBytes(3000, 91);
        auto first = Message(AttachMessageText({{"a.pdf", shared}}, "First"), "ann@remote.org", {"bob@example.com"});
        auto second = Message(AttachMessageText({{"b.pdf", shared}, {"c.doc", AttachBytes(3000, 92)}}, "Second"),
                              "ann@remote.org", {"bob@example.com"});
        Process(*first);
        Process(*second);
        const int32_t before = Counter("AttachExpired");
        // The time is passed in, so the test can run the pass hours ahead without waiting or
        // changing the stored entries. The return value and the growth of the counter must agree.
        EXPECT_EQ(process->Expire(time(nullptr) + c.later), c.expired);
        EXPECT_EQ(Counter("AttachExpired") - before, c.expired);
        int32_t live = 0;
        process->Store()->ForEachEntry([&](CBinStoreEntry& entry) { live += entry.LiveInstances(); });
        EXPECT_EQ(live, c.liveLeft);
        size_t moved = 0;
        // Rows that move nothing need not have this folder, and iterating over a missing one would
        // throw here, as no error code is passed.
        if (folder.Exists("temp/expired")) {
            for (const auto& file : std::filesystem::directory_iterator(folder.Path("temp/expired")))
                moved += file.is_regular_file();
        }
        EXPECT_EQ(moved, c.moved);
        // The level is checked after the removals: only a store that still
        // holds three live files has reached it.
        EXPECT_EQ(process->Lines().Has("Attachment store holds 3 files (0 GB), reaching its alert level"),
                  c.liveLeft >= 3);
    }
}
