// The maildir, mbox and single-file readers: folder names, which files are
// messages, the maildir envelope, mbox splitting (also with CR LF line
// ends), every message compared with what python3's mailbox module reads,
// and a maildir tree filed into a mailbox folder by folder.
#include "archive/readers/file_set_source.h"
#include "archive/readers/maildir_envelope.h"
#include "archive/readers/maildir_names.h"
#include "archive/readers/maildir_source.h"
#include "archive/readers/mbox_splitter.h"
#include "foundation/files/mem_stream.h"
#include "message/dot_stuffed_lines.h"
#include "message/email.h"
#include "message/email_file.h"
#include "platform/confined_file.h"
#include "tests/support/python_mailbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/mail_root_with_mailbox.h"
#include "users/mailbox/mail_root.h"
#include "users/mailfolder/mail_folder_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The raw message as its message file holds it (after the 26-byte file
// header): what a mailbox stores and an import hands to the archive.
std::string RawOf(CEmail& email)
{
    // The message is written to memory in its file form, so the tests compare the same bytes that
    // storing it would produce.
    CMemStream file;
    email.SetContentWrite(1);
    // A result of 0 means nothing was written. The empty text then fails the caller's comparison.
    if (CEmailFile(email).WriteData(&file, -1, 0) == 0)
        return "";
    // Skips the 26 header bytes and takes the length from the email itself.
    return std::string(file.buffer.data + 26, static_cast<size_t>(email.GetSize()));
}

// One message as a reader delivers it, flattened so that folder, flag and text can be compared
// together.
struct ReadMessage {
    std::string folder;
    bool unseen = false;
    std::string raw;
};

// Walks the folders and, within each, the messages, keeping the order in which the source gives
// them. Some tests index the result and so depend on that order.
std::vector<ReadMessage> ReadAll(CMailSource& source)
{
    std::vector<ReadMessage> out;
    for (auto folder = source.FirstFolder(); folder; folder = source.NextFolder()) {
        // Starts with every bit set, so a reader that failed to write the flags would report its
        // messages as unseen.
        int flags = -1;
        for (auto email = folder->FirstMessage(&flags); email; email = folder->NextMessage(&flags))
            out.push_back({folder->GetName(), (flags & kMailSourceUnseen) != 0, RawOf(*email)});
    }
    return out;
}

TEST(MailDirNames, FolderNameTable)
{
    // A last "cur" or "new" is dropped with either kind of slash, as is a leading dot. The
    // remaining dots separate levels and empty levels vanish: ".Work..Projects." gives Work and
    // Projects, joined as "Work/Projects". "Sent" and "Maildir" are matched in any case but as
    // whole names, so "Sent Mail" keeps its name. With nothing left, the name is Inbox.
    struct Case {
        const char* path;
        const char* name;
    } const kCases[] = {
        {"cur", "Inbox"},
        {"new", "Inbox"},
        {"cur/", "Inbox"},
        {"new\\", "Inbox"},
        {".Sent", "Sent Items"},
        {".sent/cur", "Sent Items"},
        {".Sent\\new\\", "Sent Items"},
        {".Work.Projects", "Work/Projects"},
        {".Work.Projects/cur", "Work/Projects"},
        {".Work..Projects.", "Work/Projects"},
        {"Maildir", "Inbox"},
        {"MAILDIR/cur", "Inbox"},
        {"", "Inbox"},
        {".", "Inbox"},
        {"Archive\\2023", "Archive/2023"},
        {".Drafts", "Drafts"},
        {".Sent Mail", "Sent Mail"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(MailDirFolderName(c.path), c.name) << c.path;
}

TEST(MailDirNames, MessageFoldersAndMetadataFiles)
{
    // The two numbers are the answers without and with kMailDirTakeNew: "cur" counts in both,
    // "new" just with the flag. The match is on a whole path part and minds case, so "Cur",
    // "newer" and ".Sent/current" are refused, while "cur/x" is accepted because one of its parts
    // is "cur".
    struct Case {
        const char* path;
        int plain;
        int withNew;
    } const kCases[] = {
        {"cur", 1, 1},          {"new", 0, 1},          {".Sent/cur", 1, 1},  {".Sent\\new\\", 0, 1},
        {"cur/x", 1, 1},        {"tmp", 0, 0},          {".Sent", 0, 0},      {"Cur", 0, 0},
        {".Sent/current", 0, 0}, {"newer", 0, 0},       {"", 0, 0},           {"a/new/", 0, 1},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(MailDirIsMessageFolder(c.path, 0), c.plain) << c.path;
        EXPECT_EQ(MailDirIsMessageFolder(c.path, kMailDirTakeNew), c.withNew) << c.path;
    }
    // These names are recognized in any mix of upper and lower case.
    for (const char* name : {"maildirfolder", "courierimapuiddb", "CourierIMAPKeywords", "sqwebmail-curcache",
                             "MailDirSize"})
        EXPECT_TRUE(IsMailDirMetadataFile(name)) << name;
    // Sharing a beginning with a metadata name is not enough: "courier" alone could be a message.
    for (const char* name : {"1700000000.M1P2.host:2,S", "mail", "courier"})
        EXPECT_FALSE(IsMailDirMetadataFile(name)) << name;
}

TEST(MailDirNames, UniqueNameIsTheNameBeforeItsInfo)
{
    // The part from ":2," on holds the flags, which change when a message is read or answered, so
    // a lasting identity has to leave them out. A size such as ",S=1234" stands before the colon
    // and stays. Other colons in the name stay too, and a name made of nothing but flags gives an
    // empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"1700000000.M1P2.host:2,S", "1700000000.M1P2.host"},
        {"1700000000.M1P2.host:2,", "1700000000.M1P2.host"},
        {"1700000000.M1P2.host", "1700000000.M1P2.host"},
        {"1700000000.M1P2.host,S=1234:2,FRS", "1700000000.M1P2.host,S=1234"},
        {"odd:name:2,S", "odd:name"},
        {":2,S", ""},
    };
    for (const auto& [file, unique] : cases)
        EXPECT_EQ(MailDirUniqueName(file), unique) << file;
}

TEST(MailDirEnvelope, HeaderFieldsOnly)
{
    // Field names match in any case but from the start of the line, so "X-Return-Path" is no
    // sender. Spaces and the CR around a value are removed. The first Return-Path counts, while in
    // both rows with two different recipient fields the later one is taken. The search ends at the
    // first empty line, so the body cannot supply an envelope.
    struct Case {
        const char* text;
        const char* sender;
        const char* recipients;
    } const kCases[] = {
        {"Return-Path: <a@x.org>\nDelivered-To: b@y.org\n\nbody\n", "<a@x.org>", "b@y.org"},
        {"return-path:  <a@x.org> \r\nX-Rcpt-To: c@y.org\r\nX-Original-To: d@y.org\r\n\r\n", "<a@x.org>", "d@y.org"},
        {"X-Rcpt-To: c@y.org\nDelivered-To: e@y.org\n\n", "", "e@y.org"},
        {"Subject: none\n\nReturn-Path: <body@x.org>\nDelivered-To: body@y.org\n", "", ""},
        {"Return-Path: <first@x.org>\nReturn-Path: <second@x.org>\n", "<first@x.org>", ""},
        {"X-Return-Path: <no@x.org>\nXDelivered-To: no@y.org\n", "", ""},
        {"", "", ""},
    };
    for (const Case& c : kCases) {
        const MailDirEnvelope envelope = ScanMailDirEnvelope(c.text);
        EXPECT_EQ(envelope.sender, c.sender) << c.text;
        EXPECT_EQ(envelope.recipients, c.recipients) << c.text;
    }
}

TEST(MailDirEnvelope, LineEndsMadeCRLFAcrossPieces)
{
    // The text comes in two pieces, as it would from separate reads. A CR LF pair may be cut
    // between them, and a CR with no LF after it is left as it is.
    struct Case {
        const char* first;
        const char* second;
        const char* joined;
    } const kCases[] = {
        {"a\nb\n", "c", "a\r\nb\r\nc"},
        {"a\r", "\nb", "a\r\nb"},
        {"a\r\n", "\n", "a\r\n\r\n"},
        {"", "\n\n", "\r\n\r\n"},
        {"x\rz", "", "x\rz"},
    };
    for (const Case& c : kCases) {
        CStr out;
        const std::string first = c.first;
        AppendCRLFLines(first, 0, out);
        // The last character of the piece before is handed on, or 0 if there was none. With "a\r"
        // and then "\nb", the known CR keeps the result at "a\r\nb"; without it the LF would get a
        // second CR.
        AppendCRLFLines(c.second, first.empty() ? 0 : first.back(), out);
        EXPECT_EQ(std::string(out.data ? out.data : "", static_cast<size_t>(out.length)), c.joined) << c.first;
    }
}

// The tree python3 writes, read by the maildir source: the same messages in
// the same folders, "new" ones unseen, line ends CR LF, metadata and empty
// files passed over.
TEST(MailDirSource, AgreesWithPythonMailbox)
{
    TempFolder folder;
    const std::string root = folder.Path("tree");
    const std::vector<PythonMessage> expected = WritePythonMaildir(root);
    // Checked first, because two empty sets would agree as well.
    ASSERT_EQ(expected.size(), 7u);
    // Everything written from here on has to be passed over: metadata files, also when they look
    // like mail, an empty file, an unfinished one in tmp, and a folder whose name has no leading
    // dot.
    folder.Write("tree/maildirfolder", "");
    folder.Write("tree/.Sent/maildirfolder", "");
    folder.Write("tree/cur/courierimapuiddb", "1 2\nReturn-Path: <x@y>\n");
    folder.Write("tree/.Sent/cur/sqwebmail-curcache", "Subject: cache\n\nnot mail\n");
    folder.Write("tree/new/1700000000.empty.host", "");
    folder.Write("tree/tmp/1700000000.partial.host", "Subject: not yet\n\n");
    folder.Write("tree/Other/cur/1700000000.x.host", "Subject: not a Maildir++ folder\n\n");

    // The names on the left are the module's, without the leading dot. A folder missing from this
    // table makes at() throw and so fails the test.
    const std::map<std::string, std::string> kFolderNames = {
        {"", "Inbox"}, {"Sent", "Sent Items"}, {"Work.Projects", "Work/Projects"}};
    // The order in which a folder lists its files is not fixed, so messages are compared as a
    // multiset of folder, unseen flag and text. Lost, doubled and misfiled messages all show.
    std::multiset<std::tuple<std::string, bool, std::string>> want;
    for (const PythonMessage& message : expected)
        want.insert({kFolderNames.at(message.folder), message.subdir == "new", WithoutLineEnds(message.bytes)});

    CMailDirSource source;
    ASSERT_TRUE(source.Open("tree", root));
    std::multiset<std::tuple<std::string, bool, std::string>> got;
    for (const ReadMessage& message : ReadAll(source)) {
        // Also fails for a message without any line end, since npos + 1 wraps round to 0 and
        // differs from npos.
        EXPECT_EQ(message.raw.find("\n"), message.raw.find("\r\n") + 1) << message.raw;
        for (size_t at = message.raw.find('\n'); at != std::string::npos; at = message.raw.find('\n', at + 1))
            ASSERT_EQ(message.raw[at - 1], '\r') << message.raw;
        got.insert({message.folder, message.unseen, WithoutLineEnds(message.raw)});
    }
    EXPECT_EQ(got, want);
}

TEST(MailDirSource, MailDirSubfolderIsTheRoot)
{
    TempFolder folder;
    // Looks like a mail folder but lies beside MailDir. It must be left out once MailDir has been
    // taken as the root.
    folder.Write("home/.bashrc-folder/cur/1.host", "Subject: outside\n\n");
    folder.Write("home/MailDir/cur/1.host", "Message-ID: <in@x>\nSubject: inside\n\nbody\n");
    folder.Write("home/MailDir/.Sent/new/2.host", "Subject: sent\n\nbody\n");
    CMailDirSource source;
    ASSERT_TRUE(source.Open("home", folder.Path("home")));
    const std::vector<ReadMessage> messages = ReadAll(source);
    ASSERT_EQ(messages.size(), 2u);
    // The file under "new" comes first because the ".Sent" folder is delivered before the inbox;
    // the checks by index rely on this.
    EXPECT_EQ(messages[0].folder, "Sent Items");
    EXPECT_TRUE(messages[0].unseen);
    EXPECT_EQ(messages[1].folder, "Inbox");
    // The comparison drops the line ends at the end of the text and treats CR LF like LF, hence
    // "body" without one.
    EXPECT_EQ(WithoutLineEnds(messages[1].raw), "Message-ID: <in@x>\nSubject: inside\n\nbody");
    EXPECT_FALSE(source.Open("none", folder.Path("missing")));
}

// Links inside the tree lead nowhere: neither a linked folder nor a linked
// file is read.
TEST(MailDirSource, NeverFollowsLinks)
{
    TempFolder folder;
    folder.Write("secret/cur/1.host", "Subject: secret\n\n");
    folder.Write("secret/file", "Subject: secret file\n\n");
    folder.Write("tree/cur/1.host", "Message-ID: <own@x>\nSubject: own\n\n");
    // The leading dot gives the link the form of a mail folder, and the folder it points to has a
    // "cur" with a message, so following it would add one.
    std::filesystem::create_directory_symlink(folder.Path("secret"), folder.Path("tree/.Linked"));
    // Placed among real messages, so it would be read if links to files were followed.
    std::filesystem::create_symlink(folder.Path("secret/file"), folder.Path("tree/cur/2.host"));
    CMailDirSource source;
    ASSERT_TRUE(source.Open("tree", folder.Path("tree")));
    const std::vector<ReadMessage> messages = ReadAll(source);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(WithoutLineEnds(messages[0].raw), "Message-ID: <own@x>\nSubject: own");

    std::vector<std::string> maildirs;
    CConfinedFolder root;
    ASSERT_TRUE(root.Open(folder.Path("tree"), false));
    EXPECT_EQ(CMailDirSource::FindMaildirs(root, "", maildirs), CMailDirSource::kMailDirOk);
    // "/" stands for the starting folder itself being a maildir. The linked folder adds no entry.
    EXPECT_EQ(maildirs, std::vector<std::string>{"/"});
}

TEST(MailDirSource, ReadMessageFindsTheEnvelope)
{
    TempFolder folder;
    // The last line looks like a recipient field but follows the empty line, so it has to stay
    // text.
    folder.Write("box/cur/1.host", "Return-Path: <a@x.org>\nX-Original-To: b@y.org\n\nDelivered-To: no@y.org\n");
    folder.Write("box/cur/2.host", "");
    CConfinedFolder root;
    ASSERT_TRUE(root.Open(folder.Path("box"), false));
    CConfinedFile file;
    ASSERT_TRUE(root.OpenFile("cur/1.host", 1 << 20, file));
    CStr text;
    std::string sender, recipients;
    EXPECT_EQ(CMailDirSource::ReadMessage(file, text, &sender, &recipients), CMailDirSource::kMailDirOk);
    EXPECT_EQ(sender, "<a@x.org>");
    EXPECT_EQ(recipients, "b@y.org");
    // The whole file is returned, header included, with each LF made CR LF.
    EXPECT_EQ(std::string(text.data, static_cast<size_t>(text.length)),
              "Return-Path: <a@x.org>\r\nX-Original-To: b@y.org\r\n\r\nDelivered-To: no@y.org\r\n");
    CConfinedFile empty;
    ASSERT_TRUE(root.OpenFile("cur/2.host", 1 << 20, empty));
    CStr none;
    // An empty file can be opened; it is reading it that gives a result of its own, different from
    // that for a file that was not opened.
    EXPECT_EQ(CMailDirSource::ReadMessage(empty, none, &sender, &recipients), CMailDirSource::kMailDirEmpty);
    EXPECT_EQ(CMailDirSource::ReadMessage(CConfinedFile(), none, nullptr, nullptr), CMailDirSource::kMailDirNotOpen);

    std::vector<std::string> maildirs;
    folder.Write("roots/a/Maildir/new/1.host", "x");
    folder.Write("roots/b/deeper/Maildir/cur/1.host", "x");
    folder.Write("roots/b/deeper/Maildir/.Sent/cur/1.host", "x");
    folder.Write("roots/c/nothing/here", "x");
    CConfinedFolder roots;
    ASSERT_TRUE(roots.Open(folder.Path("roots"), false));
    EXPECT_EQ(CMailDirSource::FindMaildirs(roots, "", maildirs), CMailDirSource::kMailDirOk);
    // Paths are relative to the folder searched and end in a slash. Maildirs are found at
    // different depths, and the ".Sent" inside one belongs to it and gets no entry.
    EXPECT_EQ(maildirs, (std::vector<std::string>{"a/Maildir/", "b/deeper/Maildir/"}));
    maildirs.clear();
    // A search that finds nothing is told apart from a successful one by its result.
    EXPECT_EQ(CMailDirSource::FindMaildirs(roots, "c", maildirs), CMailDirSource::kMailDirNoneFound);
}

// Splits text with a small buffer (so that lines cross reads and some are
// longer than the buffer): each message's From text and its text.
std::vector<std::pair<std::string, std::string>> Split(const std::string& text, CMboxSplitter::Mode mode,
                                                       size_t buffer, size_t piece = 7)
{
    // The reader function below moves this position forward, so each call continues where the last
    // one stopped.
    size_t at = 0;
    CMboxSplitter splitter(
        [&](char* into, size_t room) -> ssize_t {
            // Gives at most piece bytes even when there is room for more, to force short reads. At
            // the end of the text n is 0, which tells the splitter that the input is over.
            const size_t n = std::min({room, piece, text.size() - at});
            std::copy_n(text.data() + at, n, into);
            at += n;
            return static_cast<ssize_t>(n);
        },
        mode, buffer);
    std::vector<std::pair<std::string, std::string>> out;
    std::string from;
    while (splitter.NextMessage(from)) {
        // ReadText adds to this text piece by piece until it returns 0, so each message needs a
        // fresh one.
        CStr body;
        while (splitter.ReadText(body, 5)) {
        }
        // An empty message may leave data null, which must not reach the std::string constructor.
        out.emplace_back(from, std::string(body.data ? body.data : "", static_cast<size_t>(body.length)));
    }
    return out;
}

TEST(MboxSplitter, SplitTable)
{
    using Messages = std::vector<std::pair<std::string, std::string>>;
    // Longer than the 128 byte buffer and far shorter than the large one, so the same rows cover
    // both sides of the limit.
    const std::string longLine(300, 'x');
    // In the blank-line mode the empty line before a From line belongs to the separator:
    // "body\n\nFrom b@x" leaves "body\n". In the any-line mode there is no such line to remove.
    // The From text is stored without "From " and without its line end.
    struct Case {
        std::string text;
        CMboxSplitter::Mode mode;
        Messages messages;
    } const kCases[] = {
        {"From a@x d1\nA: 1\n\nbody\n\nFrom b@x d2\nB: 2\n\nlast", CMboxSplitter::kFromAfterBlankLine,
         {{"a@x d1", "A: 1\n\nbody\n"}, {"b@x d2", "B: 2\n\nlast"}}},
        // CR LF line ends split the same way.
        {"From a@x d1\r\nA: 1\r\n\r\nbody\r\n\r\nFrom b@x d2\r\nB: 2\r\n\r\nlast\r\n",
         CMboxSplitter::kFromAfterBlankLine,
         {{"a@x d1", "A: 1\r\n\r\nbody\r\n"}, {"b@x d2", "B: 2\r\n\r\nlast\r\n"}}},
        // Text before the first From line belongs to no message.
        {"junk\nmore junk From x\nFrom a@x\nA: 1\n", CMboxSplitter::kFromAfterBlankLine, {{"a@x", "A: 1\n"}}},
        {"no from line at all\n", CMboxSplitter::kFromAfterBlankLine, {}},
        {"", CMboxSplitter::kFromAfterBlankLine, {}},
        // Without an empty line before it a From line is text of mbox files,
        // and starts a message in the any-line mode.
        {"From a@x\nA: 1\nFrom b@x\n", CMboxSplitter::kFromAfterBlankLine, {{"a@x", "A: 1\nFrom b@x\n"}}},
        {"From a@x\nA: 1\nFrom b@x\nB\n", CMboxSplitter::kFromAfterAnyLine, {{"a@x", "A: 1\n"}, {"b@x", "B\n"}}},
        {"From a@x\nA\n\n>From quoted\n\nfrom lower\n", CMboxSplitter::kFromAfterBlankLine,
         {{"a@x", "A\n\n>From quoted\n\nfrom lower\n"}}},
        // Several empty lines: only the last separates.
        {"From a@x\nA\n\n\n\nFrom b@x\n", CMboxSplitter::kFromAfterBlankLine, {{"a@x", "A\n\n\n"}, {"b@x", ""}}},
        // A From line the file ends inside starts nothing.
        {"From a@x\nA\n\nFrom b@x", CMboxSplitter::kFromAfterBlankLine, {{"a@x", "A\n"}}},
        // Lines longer than the buffer are text; the first From line
        // longer than it is cut.
        {"junk\nFrom " + longLine + "\nB\n", CMboxSplitter::kFromAfterBlankLine, {{longLine.substr(0, 123), "B\n"}}},
        {"From a@x\n\n" + longLine + "\n", CMboxSplitter::kFromAfterBlankLine, {{"a@x", "\n" + longLine + "\n"}}},
    };
    // Every row runs with both buffers and three read sizes. Reads of one byte cut inside "From "
    // and between CR and LF, and the result must not depend on where the cuts fall.
    for (const Case& c : kCases)
        for (size_t buffer : {size_t{128}, size_t{1} << 20})
            for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
                // The table holds the results for the small buffer. There a From line is cut to
                // 128 bytes, and without the 5 of "From " 123 remain; the large buffer takes the
                // line whole, so that entry is replaced by all 300 characters.
                Messages expected = c.messages;
                if (buffer > longLine.size())
                    for (auto& [from, text] : expected)
                        if (from.size() == 123)
                            from = longLine;
                EXPECT_EQ(Split(c.text, c.mode, buffer, piece), expected)
                    << c.text.substr(0, 60) << " buffer " << buffer << " piece " << piece;
            }
}

TEST(MboxSplitter, FromLineParts)
{
    struct Case {
        const char* line;
        const char* sender;
        const char* date;
    } const kCases[] = {
        {"sender@example.org Tue Nov 14 22:13:20 2023", "sender@example.org", "Tue Nov 14 22:13:20 2023"},
        {"  <a@x.org>  Mon Jan  1 00:00:00 2024\r", "a@x.org", "Mon Jan  1 00:00:00 2024"},
        {"<a@x.org>junk date", "a@x.org", "date"},
        {"MAILER-DAEMON", "MAILER-DAEMON", ""},
        {"", "", ""},
    };
    for (const Case& c : kCases) {
        std::string sender, date;
        SplitMboxFromLine(c.line, sender, date);
        EXPECT_EQ(sender, c.sender) << c.line;
        EXPECT_EQ(date, c.date) << c.line;
    }
}

// The file python3 writes, read by the file-set source with LF and with
// CR LF line ends: three messages agreeing with the module, the last one
// whole, each with its From line's sender and date.
TEST(MboxSource, AgreesWithPythonMailbox)
{
    TempFolder folder;
    const std::string path = folder.Path("box.mbox");
    const std::vector<PythonMessage> expected = WritePythonMbox(path);
    ASSERT_EQ(expected.size(), 3u);
    // The file python3 wrote is the LF case; the CR LF copy is made from the same text so that one
    // set of expected messages serves both.
    std::string text = TempFolder::ReadPath(path);
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The last message without its final line end.
    while (crlf.back() == '\n' || crlf.back() == '\r')
        crlf.pop_back();
    folder.Write("box-crlf.mbox", crlf);

    for (const std::string& file : {path, folder.Path("box-crlf.mbox")}) {
        CFileSetSource source;
        source.Open("Imported", file);
        // An mbox file is one folder, named by the first argument of Open, so asking for a second
        // gives nothing.
        auto box = source.FirstFolder();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->GetName(), "Imported");
        EXPECT_FALSE(source.NextFolder());
        // Not 0, so the check for 0 in the loop shows that the reader set the flags.
        int flags = -1;
        size_t index = 0;
        for (auto email = box->FirstMessage(&flags); email; email = box->NextMessage(&flags), ++index) {
            // Stops the test before a surplus message would index past the expected ones.
            ASSERT_LT(index, expected.size());
            EXPECT_EQ(flags, 0);
            const std::string raw = RawOf(*email);
            EXPECT_EQ(WithoutLineEnds(raw), WithoutLineEnds(expected[index].bytes)) << file;
            ASSERT_TRUE(email->envelope.GetSender());
            EXPECT_STREQ(email->envelope.GetSender()->GetAddress(), ("sender" + std::to_string(index) + "@example.org").c_str());
            // The messages are dated one day, 86400 seconds, apart: the third is expected at
            // 1700172800.
            EXPECT_EQ(email->envelope.GetReceivedTime(), 1700000000 + static_cast<int64_t>(index) * 86400) << file;
            // For an mbox message the subdir field holds the text of its From line. This checks
            // that the expected data is in the same order as the senders counted here.
            EXPECT_EQ(expected[index].subdir.rfind("sender" + std::to_string(index) + "@example.org ", 0), 0u);
        }
        // The loop also ends when messages are missing, so the count has to be checked after it.
        EXPECT_EQ(index, 3u) << file;
    }
    CFileSetSource none;
    none.Open("None", "");
    // An empty path gives no folder at all, whereas a missing file gives a folder without
    // messages.
    EXPECT_FALSE(none.FirstFolder());
    CFileSetSource missing;
    missing.Open("Missing", folder.Path("missing.mbox"));
    int flags = 0;
    EXPECT_FALSE(missing.FirstFolder()->FirstMessage(&flags));
}

// The line copier the readers and the POP3 client share.
TEST(DotStuffedLines, CopyTable)
{
    // "more" is 1 while the closing line with a single dot has not been seen, and "left" is what
    // stays in the buffer. A line without its line end waits there for the next read: "part", or
    // ".\r", which may yet become the closing line. A line that starts with a dot loses that one
    // dot, so "..dot" becomes ".dot". Text after the closing line is neither copied nor kept.
    struct Case {
        const char* buffer;
        int32_t start;
        int more;
        const char* copied;
        const char* left;
    } const kCases[] = {
        {"a\r\nb\r\npart", 0, 1, "a\r\nb\r\n", "part"},
        {"..dot\r\n.\r\nafter\r\n", 0, 0, ".dot\r\n", ""},
        {"+OK\r\n...two\r\n", 5, 1, "..two\r\n", ""},
        {".\r\n", 0, 0, "", ""},
        {"x\r\n.\r", 0, 1, "x\r\n", ".\r"},
        {"", 0, 1, "", ""},
    };
    for (const Case& c : kCases) {
        // A new reader for each row, so nothing carries over from one to the next.
        CDotStuffedReader reader;
        CMemStream output;
        CStr buffer;
        buffer.AppendSz(c.buffer);
        // The start skips bytes already dealt with: 5 passes over "+OK\r\n", and copying begins at
        // "...two", which comes out as "..two".
        EXPECT_EQ(reader.CopyLines(buffer, c.start, &output), c.more) << c.buffer;
        EXPECT_EQ(std::string(output.buffer.data ? output.buffer.data : "", static_cast<size_t>(output.buffer.length)),
                  c.copied)
            << c.buffer;
        EXPECT_EQ(std::string(buffer.data ? buffer.data : "", static_cast<size_t>(buffer.length)), c.left) << c.buffer;
    }
}

// A maildir tree filed into a mailbox: one mailbox folder per source folder
// (the inbox and the sent items are the mailbox's own), "new" messages
// recent and unseen, the others seen.
TEST(MailboxSourceDelivery, MaildirTreeFolderByFolder)
{
    TempFolder folder;
    const std::string tree = folder.Path("tree");
    ASSERT_EQ(WritePythonMaildir(tree).size(), 7u);
    std::unique_ptr<CMailRoot> root = OpenRootWithMailbox(folder.Path("mailroot"), [](CMailRoot&) {});
    CMailDirSource source;
    ASSERT_TRUE(source.Open("tree", tree));
    // Returns the number of messages filed, which must equal the sum of the folder counts below: 4
    // + 1 + 2 = 7.
    EXPECT_EQ(root->DeliverSource(kTestMailboxAddress, source), 7);
    CUserMailbox* mailbox = root->OpenMailbox(kTestMailboxAddress);
    ASSERT_TRUE(mailbox);
    // The recent counts are the messages that lay in "new": two in the inbox and one in
    // Work/Projects.
    struct Expected {
        const char* name;
        int32_t count;
        int32_t recent;
    } const kFolders[] = {{"INBOX", 4, 2}, {"Sent Items", 1, 0}, {"Work/Projects", 2, 1}};
    for (const Expected& e : kFolders) {
        // The folders are looked up by the mailbox's own names, so the source's "Inbox" has to
        // have gone into the existing "INBOX".
        CMailFolderStore* box = mailbox->FindFolder(e.name);
        ASSERT_TRUE(box) << e.name;
        EXPECT_EQ(box->Index().GetCount(), e.count) << e.name;
        EXPECT_EQ(box->Index().CountRecent(), e.recent) << e.name;
    }
    // The same return value carries an error code when there is no such mailbox, so a caller has
    // to tell codes from counts.
    EXPECT_EQ(root->DeliverSource("nobody@example.com", source), kMailboxNotFound);
}

}  // namespace
