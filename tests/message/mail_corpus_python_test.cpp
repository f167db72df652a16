// Messages as they lie on disk, each in LF and CR LF form, imported from
// their files and read beside python3's email package: the subject, the
// From name and address, the To and Cc addresses and every leaf part's type
// and decoded content must agree with python, and both forms must read
// alike. tests/message/mail_corpus.py reads them with python and compares;
// it prints the figures. A table of cases written by hand, then a generated
// corpus (QUARN_MAIL_CORPUS=N runs it over N messages).
#include "foundation/files/file_stream.h"
#include "message/email.h"
#include "tests/support/message/hex_listing.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Number of generated messages when QUARN_MAIL_CORPUS gives no positive number.
constexpr int kMailCorpusSize = 300;
constexpr char kMailCorpusPython[] = "/usr/bin/python3";
const std::string kMailCorpusScript = SourcePath("/tests/message/mail_corpus.py");

// Hex keeps tabs and line ends in a value from breaking the columns of the listing. The loop
// variable is unsigned because a negative char, shifted right, would index before kDigits. The
// byte C3 gives "c3".
std::string Hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Writes one line per value, with message number, form, key and hex value parted by tabs: the
// subject "ab" of message 7 in LF form is 0007, lf, subject, 6162. The stream is held by reference
// and must outlive the listing.
class CorpusListing {
public:
    CorpusListing(std::ofstream& out, int index, const char* form) : out(out), index(index), form(form) {}

    // A null value is written as "-".
    void Write(const std::string& key, const char* value) { Write(key, value, value ? std::strlen(value) : 0); }
    // Passes the size along, so a body with zero bytes is written whole, where the pointer
    // overload above stops at the first one. An empty string gives an empty field, not "-".
    void Write(const std::string& key, const std::string& value) { Write(key, value.c_str(), value.size()); }
    void Write(const std::string& key, const char* value, size_t length)
    {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", index);
        out << number << '\t' << form << '\t' << key << '\t' << (value ? Hex(std::string_view(value, length)) : "-") << '\n';
    }

private:
    std::ofstream& out;
    int index;
    const char* form;
};

// Climbs from the part to the root, putting each index in front of the path so far. The second
// child of the first child is "0.1", and the message itself, having no parent, is "top".
std::string PartPath(CMimePart* part)
{
    std::string path;
    for (; part->parent; part = part->parent)
        path = std::to_string(part->parent->IndexOf(part)) + (path.empty() ? "" : "." + path);
    return path.empty() ? "top" : path;
}

void WriteLeaves(CMimePart& part, CorpusListing& listing)
{
    // A container gets no line of its own; only its leaves are listed, in their order within it.
    if (part.HasParts(0)) {
        for (CMimePart* child = part.GetFirstPart(0); child; child = part.GetNextPart(child, 0))
            WriteLeaves(*child, listing);
        return;
    }
    const std::string path = PartPath(&part);
    CStr media;
    // A part without a media type is listed as text/plain, the default that MIME sets for it.
    listing.Write("type " + path, part.contentType.GetMediaType(media) ? media.data : "text/plain");
    std::string body;
    // The pieces are joined before writing, so the listing does not depend on where the body was
    // split.
    part.ReadDecodedPieces(65536, [&](const CStr& piece) {
        body.append(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
        return true;
    });
    listing.Write("body " + path, body.c_str(), body.size());
}

// Joins the addresses in field order with one blank between them. Entries without an address are
// left out, so they do not show up as a difference.
std::string AddressTexts(CEmail& email, bool cc)
{
    std::string out;
    const int32_t count = cc ? email.ccField.GetCount() : email.toField.GetCount();
    for (int32_t i = 0; i < count; ++i) {
        CEmailAddress* address = cc ? email.ccField.Get(i) : email.toField.Get(i);
        if (address && address->GetAddress())
            out += (out.empty() ? "" : " ") + std::string(address->GetAddress());
    }
    return out;
}

// The message in path imported as a file, its reading written to listing.
void ReadImported(const std::string& path, CorpusListing& listing)
{
    // Open is called on the concrete file stream before the pointer moves to the base type,
    // because AttachFile takes a reference to a unique_ptr<CStream>.
    auto file = std::make_unique<CFileStream>();
    // A failed ASSERT returns from this function only. CompareCorpus goes on with the next file,
    // and the lines lacking for this message add to the failure.
    ASSERT_EQ(file->Open(path.c_str(), kOpenRead), 0) << path;
    std::unique_ptr<CStream> stream = std::move(file);
    CEmail email;
    ASSERT_EQ(email.AttachFile(stream), 1) << path;
    // A missing subject is written as "-", which keeps it distinct from one that is present but
    // empty.
    listing.Write("subject", email.subjectField.Get() ? email.subjectField.GetText("UTF-8") : nullptr);
    if (CEmailAddress* from = email.fromField.Get()) {
        const char* name = from->GetRawDisplayName();
        const char* address = from->GetAddress();
        // A missing name or address becomes an empty side of the '|', while a message with no From
        // at all gets "-" below.
        listing.Write("from", std::string(name ? name : "") + "|" + (address ? address : ""));
    } else {
        listing.Write("from", nullptr);
    }
    listing.Write("to", AddressTexts(email, false));
    listing.Write("cc", AddressTexts(email, true));
    WriteLeaves(email, listing);
}

// The zeros matter: when the comparison prints no total line, they fail against any positive count
// in ExpectAllAgree.
struct CorpusFigures {
    int total = 0;
    int sameForms = 0;
    int agreeLF = 0;
    int agreeCRLF = 0;
    std::string report;
};

// Reads messages 0 to count - 1 of folder (NNNN.lf.eml, NNNN.crlf.eml, and
// python's reading in python.txt) and compares.
CorpusFigures CompareCorpus(const TempFolder& folder, int count)
{
    CorpusFigures figures;
    {
        // The inner block closes ours.txt, and so flushes it, before python opens the file for the
        // comparison.
        std::ofstream out(folder.Path("ours.txt"));
        for (int index = 0; index < count; ++index)
            for (const char* form : {"lf", "crlf"}) {
                // The same form string picks the file and labels its lines, so the two cannot
                // drift apart.
                char name[32];
                std::snprintf(name, sizeof name, "%04d.%s.eml", index, form);
                CorpusListing listing(out, index, form);
                ReadImported(folder.Path(name), listing);
            }
    }
    ToolResult compared = RunTool({kMailCorpusPython, kMailCorpusScript, "compare", folder.Path(), "20"}, 300000);
    EXPECT_EQ(compared.exitCode, 0) << compared.output;
    figures.report = compared.output;
    // Searches from the end, so that "total " in an earlier line of the report is not mistaken for
    // the summary.
    const size_t last = compared.output.rfind("total ");
    if (last == std::string::npos)
        return figures;
    std::istringstream line(compared.output.substr(last));
    std::string word;
    // Labels and numbers alternate, and each label must be a single word. With a label of two
    // words the next number would fail to parse, and the remaining figures would stay 0.
    line >> word >> figures.total >> word >> figures.sameForms >> word >> figures.agreeLF >> word >> figures.agreeCRLF;
    return figures;
}

// Each check adds the full report, so a failure shows what the comparison printed and not just two
// numbers.
void ExpectAllAgree(const CorpusFigures& figures, int count)
{
    EXPECT_EQ(figures.total, count) << figures.report;
    EXPECT_EQ(figures.sameForms, count) << "the LF and CR LF forms read differently\n" << figures.report;
    EXPECT_EQ(figures.agreeLF, count) << "LF forms that python reads otherwise\n" << figures.report;
    EXPECT_EQ(figures.agreeCRLF, count) << "CR LF forms that python reads otherwise\n" << figures.report;
}

class MailCorpusPython : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine without python reports
        // a skip and not a failure.
        if (!std::filesystem::exists(kMailCorpusPython))
            GTEST_SKIP() << kMailCorpusPython << " is not installed";
    }
};

struct MailFormCase {
    const char* what;
    // Line ends must be bare LF, since the CR LF form is made by putting a CR before each one, and
    // an existing CR would be doubled.
    std::string message;   // with LF line ends; the CR LF form is made from it
    // For example "body 0" for the first part of a multipart message, or "body top" for a message
    // without parts.
    const char* key;       // as the corpus listing names it
    std::string expected;  // this system's reading, of both forms
};

// Each case is read in both forms, checked against the value given, and
// both readings are compared with python's.
TEST_F(MailCorpusPython, CasesOfEachFormAgreeWithPython)
{
    const std::string qpHeader = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n";
    // Decoded text has CR LF in both forms. In the first row the soft breaks after "ab=" and
    // "=C3=A9=" vanish and "=3D" becomes '=', which gives "abcaf\xC3\xA9 end" and "next=" with
    // their line ends. In the second, the line break before "--b--" belongs to the boundary, so
    // "second" ends without one. Where an address has no display name, the address stands on both
    // sides of the '|'. The position of a row is its message number.
    const MailFormCase cases[] = {
        {"quoted-printable soft breaks at LF line ends", qpHeader + "\nab=\ncaf=C3=A9=\n end\nnext=3D\n",
         "body top", "abcaf\xC3\xA9 end\r\nnext=\r\n"},
        {"a part without header lines keeps its first paragraph",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst paragraph\nstill first\n\nsecond\n--b--\n",
         "body 0", "first paragraph\r\nstill first\r\n\r\nsecond"},
        {"a folded subject: TAB folds go, blank folds stay",
         "Subject: one\n\ttwo\n three =?utf-8?q?caf=C3=A9?=\n\nx\n", "subject", "onetwo\r\n three caf\xC3\xA9"},
        {"a display name of several quoted strings", "From: \"\" Angles \" Puglisi\" <a@b.example>\n\nx\n", "from",
         "Angles  Puglisi|a@b.example"},
        {"quoted strings among the words of a name", "From: Ann \"the\" Smith <ann@example.com>\n\nx\n", "from",
         "Ann the Smith|ann@example.com"},
        {"a quoted local part with an '@' in angle brackets", "From: <\"Books@Books\"@x.example>\n\nx\n", "from",
         "\"Books@Books\"@x.example|\"Books@Books\"@x.example"},
        {"a bare quoted local part", "From: \"john q\"@example.com\n\nx\n", "from",
         "\"john q\"@example.com|\"john q\"@example.com"},
        {"quoted local parts in a list", "To: \"john q\"@example.com, <\"a\\\"b\"@x.example>\n\nx\n", "to",
         "\"john q\"@example.com \"a\\\"b\"@x.example"},
        {"an ISO-2022-JP subject (iconv)", "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= x\n\nx\n", "subject",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E x"},
        {"a GBK subject (iconv)", "Subject: Re: =?gbk?B?1tDOxNPKvP4=?=\n\nx\n", "subject",
         "Re: \xE4\xB8\xAD\xE6\x96\x87\xE9\x82\xAE\xE4\xBB\xB6"},
        {"an EUC-KR subject (iconv)", "Subject: =?euc-kr?B?vsiz5w==?=\n\nx\n", "subject", "\xEC\x95\x88\xEB\x85\x95"},
        {"a Big5 subject (code tables)", "Subject: =?big5?B?t3zEs7Nxqr4=?=\n\nx\n", "subject",
         "\xE6\x9C\x83\xE8\xAD\xB0\xE9\x80\x9A\xE7\x9F\xA5"},
        {"words in two charsets each converted from their own",
         "Subject: =?iso-8859-1?Q?caf=E9?= =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\n\nx\n", "subject",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"a word in an unknown charset stays as written", "Subject: =?x-unknown?B?YWJj?= =?utf-8?B?w6k=?=\n\nx\n",
         "subject", "=?x-unknown?B?YWJj?= \xC3\xA9"},
    };
    TempFolder folder;
    int index = 0;
    for (const MailFormCase& c : cases) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.lf.eml", index);
        folder.Write(name, c.message);
        std::string crlf;
        for (const char ch : c.message)
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        std::snprintf(name, sizeof name, "%04d.crlf.eml", index);
        folder.Write(name, crlf);
        ++index;
    }
    // Has to run before CompareCorpus, whose compare step needs python's reading of these same
    // files.
    ToolResult read = RunTool({kMailCorpusPython, kMailCorpusScript, "read", folder.Path()}, 60000);
    ASSERT_EQ(read.exitCode, 0) << read.output;
    ExpectAllAgree(CompareCorpus(folder, index), index);
    // Filled from ours.txt, which CompareCorpus has just written. The keys join number, form and
    // key with blanks, as in "0002 lf subject".
    std::map<std::string, std::string> ours;
    for (const HexListingLine& line : ReadHexListing(folder.Path("ours.txt")))
        if (line.fields.size() == 3)
            ours[line.fields[0] + " " + line.fields[1] + " " + line.fields[2]] = line.value.value_or("<none>");
    index = 0;
    for (const MailFormCase& c : cases) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", index++);
        // The blanks around the form are part of the map key. A line that was never written reads
        // as an empty string and fails, because no row expects an empty value.
        for (const char* form : {" lf ", " crlf "})
            EXPECT_EQ(ours[number + std::string(form) + c.key], c.expected) << c.what << form;
    }
}

TEST_F(MailCorpusPython, GeneratedMessagesInBothFormsAgreeWithPython)
{
    const char* wanted = std::getenv("QUARN_MAIL_CORPUS");
    // atoi gives 0 for text that is no number, so an unset, zero, negative or unreadable setting
    // falls back to kMailCorpusSize.
    const int count = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : kMailCorpusSize;
    TempFolder folder;
    ToolResult made = RunTool({kMailCorpusPython, kMailCorpusScript, "generate", folder.Path(), std::to_string(count)}, 300000);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const CorpusFigures figures = CompareCorpus(folder, count);
    // Printed on success too, so that the figures of a large run can be read from the test output.
    std::cout << figures.report;
    ExpectAllAgree(figures, count);
}

}  // namespace
