// The MIME structure beside python's email package (policy compat32) over
// generated multipart messages: every leaf part's media type, file name and
// decoded body, and the attachments found, must agree.
#include "message/mime_message.h"
#include "tests/support/message/hex_listing.h"
#include "tests/support/message/parsed_entity.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"
#include "message/mime_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kStructureCorpusSize = 300;
constexpr char kStructurePython[] = "/usr/bin/python3";

// Values by part path ("0.1", "top" for a single-part message) and key.
using PartValues = std::map<std::string, std::map<std::string, std::string>>;

// Reads lines of three fields: message number, part path and key. Lines with another number of
// fields are skipped, and a line without a value is stored as "-". The path "-" is something else:
// it holds what belongs to the whole message, such as its list of attachments.
std::map<int, PartValues> ReadStructure(const std::string& path)
{
    std::map<int, PartValues> corpus;
    for (const HexListingLine& line : ReadHexListing(path))
        if (line.fields.size() == 3)
            corpus[std::stoi(line.fields[0])][line.fields[1]][line.fields[2]] = line.value.value_or("-");
    return corpus;
}

// Climbs to the root and puts the index of each step in front. For the second child of the first
// child, the path starts as "1" and then becomes "0.1". The root has no parent, so its path stays
// empty and turns into "top".
std::string PathOf(CMimePart* part)
{
    std::string path;
    for (; part->parent; part = part->parent)
        path = std::to_string(part->parent->IndexOf(part)) + (path.empty() ? "" : "." + path);
    return path.empty() ? "top" : path;
}

std::string Decoded(CMimePart& part)
{
    std::string body;
    // The callback returns true to ask for the next piece. Pieces are appended by length, so NUL
    // bytes in binary parts survive, and the fallback to an empty literal covers a null pointer,
    // which append must not be given.
    part.ReadDecodedPieces(65536, [&](const CStr& piece) {
        body.append(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
        return true;
    });
    return body;
}

// Collects the parts without children, keyed by path. The flag 0 must be the same in the three
// calls; with it an attached e-mail is not entered and counts as one leaf, while EmbeddedLeaves
// goes into it.
void Leaves(CMimePart& part, PartValues& ours)
{
    if (part.HasParts(0)) {
        for (CMimePart* child = part.GetFirstPart(0); child; child = part.GetNextPart(child, 0))
            Leaves(*child, ours);
        return;
    }
    auto& values = ours[PathOf(&part)];
    CStr media;
    // A part without a media type of its own is taken as text/plain, the MIME default, which is
    // also what python reports.
    values["type"] = part.contentType.GetMediaType(media) ? media.data : "text/plain";
    // GetFileName is reached through CMimeMessage. The cast is unchecked and relies on the parsed
    // children being of that class.
    values["filename"] = static_cast<CMimeMessage&>(part).GetFileName();
    values["body"] = Decoded(part);
}

TEST(MimeStructurePython, PartsNamesAndBodiesAgreeOverAGeneratedCorpus)
{
    if (!std::filesystem::exists(kStructurePython))
        GTEST_SKIP() << kStructurePython << " is not installed";
    TempFolder folder;
    // The script gets the folder and the number of messages, and leaves there the numbered message
    // files together with structure.txt, which holds python's reading of them.
    ToolResult run = RunTool({kStructurePython, SourcePath("/tests/message/mime_corpus.py"), "--structure",
                              folder.Path(), std::to_string(kStructureCorpusSize)},
                             60000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::map<int, PartValues> corpus = ReadStructure(folder.Path("structure.txt"));
    ASSERT_EQ(corpus.size(), static_cast<size_t>(kStructureCorpusSize));

    int leaves = 0;
    int attachments = 0;
    for (auto& [index, python] : corpus) {
        char name[32];
        // Must match the names the script writes: index 7 is msg_0007.eml.
        std::snprintf(name, sizeof name, "msg_%04d.eml", index);
        ParsedEntity parsed(folder.Read(name));
        PartValues ours;
        Leaves(parsed.entity, ours);
        // Taken as a copy, because the erase that follows destroys the entry it comes from. The
        // entry has to go, since "-" is no part path and would make the comparison of paths fail.
        const std::string expectedFound = python["-"]["attachments"];
        python.erase("-");
        // The same leaves, by path.
        std::string ourPaths, pythonPaths;
        // Both maps are sorted by path as text, so the joined strings agree exactly when the sets
        // of paths do, and a failure prints both lists.
        for (const auto& entry : ours)
            ourPaths += entry.first + " ";
        for (const auto& entry : python)
            pythonPaths += entry.first + " ";
        // Stops the test here when the paths differ, because operator[] further down would add
        // empty entries for missing parts and report misleading differences.
        ASSERT_EQ(ourPaths, pythonPaths) << name;
        for (auto& [path, values] : python) {
            EXPECT_EQ(ours[path]["type"], values["type"]) << name << " " << path;
            EXPECT_EQ(ours[path]["body"], values["body"]) << name << " " << path;
            // "-" means that python found no file name. Nothing is compared then, as GetFileName
            // can supply a name of its own, such as the attachment.txt in the test below.
            if (values["filename"] != "-") {
                EXPECT_EQ(ours[path]["filename"], values["filename"]) << name << " " << path;
            }
            ++leaves;
        }
        std::string found;
        // The paths are joined in the order in which they are found, for example "0.1 2", so the
        // order of the search is checked along with its result.
        for (CMimeMessage* part = parsed.entity.FindFirstAttachment(0); part;
             part = parsed.entity.FindNextAttachment(part, 0)) {
            found += (found.empty() ? "" : " ") + PathOf(part);
            ++attachments;
        }
        EXPECT_EQ(found, expectedFound) << name;
    }
    // Guards against a corpus that tests too little: more than 300 leaves means that some messages
    // have several parts, and there must be more than 75 attachments.
    EXPECT_GT(leaves, kStructureCorpusSize);
    EXPECT_GT(attachments, kStructureCorpusSize / 4);
}

struct StructureDifference {
    const char* what;
    std::string message;
    const char* key;  // of the part "top"
    std::string python;
    std::string ours;
};

// Where a part is read otherwise than python reads it, on purpose or for
// want of a decoder; python is asked too, so both sides show as they are.
TEST(MimeStructurePython, DeliberateDifferences)
{
    if (!std::filesystem::exists(kStructurePython))
        GTEST_SKIP() << kStructurePython << " is not installed";
    // A message's position in this array is its number in the file name and in python's listing,
    // so the loops below must go through it in the same order.
    const StructureDifference differences[] = {
        {"the Content-Type name comes before the disposition's filename",
         "Content-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment; filename=b.txt\r\n\r\nx\r\n",
         "filename", "b.txt", "a.txt"},
        {"parameter continuations and charsets (filename*=) are not read",
         "Content-Type: text/plain\r\nContent-Disposition: attachment; filename*=utf-8''caf%C3%A9.txt\r\n\r\nx\r\n",
         "filename", "caf\xC3\xA9.txt", "attachment.txt"},
    };
    TempFolder folder;
    int index = 0;
    for (const StructureDifference& difference : differences) {
        char name[32];
        std::snprintf(name, sizeof name, "msg_%04d.eml", index++);
        folder.Write(name, difference.message);
    }
    ToolResult run = RunTool({kStructurePython, SourcePath("/tests/message/mime_corpus.py"),
                              "--read-structure", folder.Path()},
                             60000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::map<int, PartValues> python = ReadStructure(folder.Path("structure.txt"));
    ASSERT_EQ(python.size(), std::size(differences));
    index = 0;
    for (const StructureDifference& difference : differences) {
        ParsedEntity parsed(difference.message);
        PartValues ours;
        Leaves(parsed.entity, ours);
        // python's own answer is checked as well, so an entry fails if python starts to read the
        // message differently, and the stated difference does not go stale unnoticed.
        EXPECT_EQ(python[index]["top"][difference.key], difference.python) << difference.what;
        EXPECT_EQ(ours["top"][difference.key], difference.ours) << difference.what;
        ++index;
    }
}

// The decoded content of every leaf, attached e-mails entered.
void EmbeddedLeaves(CMimePart& part, PartValues& ours)
{
    // The same flag must go to HasParts, GetFirstPart and GetNextPart, or the walk would enter an
    // attached e-mail at one step and pass it by at another.
    if (part.HasParts(kPartsEmbedded)) {
        for (CMimePart* child = part.GetFirstPart(kPartsEmbedded); child;
             child = part.GetNextPart(child, kPartsEmbedded))
            EmbeddedLeaves(*child, ours);
        return;
    }
    ours[PathOf(&part)]["body"] = Decoded(part);
}

std::string WrittenBack(CMimePart& part)
{
    CMimeWriter writer(part);
    std::string out;
    // NextChunk returns null at the end of the message. Chunks are appended by length, since the
    // content may hold bytes that would end a C string.
    while (std::unique_ptr<CStr> piece = writer.NextChunk())
        out.append(piece->data, piece->length);
    return out;
}

// The line break before a boundary line belongs to that line: the content
// of a part ends before it, whatever the part's transfer encoding, whether
// its own content ends in a line break or not, and in an attached e-mail
// too. Reading every part changes nothing the writer writes.
TEST(MimeStructurePython, ContentEndsBeforeTheBoundaryLineBreak)
{
    if (!std::filesystem::exists(kStructurePython))
        GTEST_SKIP() << kStructurePython << " is not installed";
    // The first part's text is followed by two line breaks, so its content is "Hello" with one
    // break; the second break belongs to the boundary line. The last part has no body at all: its
    // boundary line comes straight after the blank line that ends the header.
    const std::string parts =
        "MIME-Version: 1.0\r\nSubject: parts\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\nHello\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment\r\n\r\n"
        "line one\r\nline two\r\n\r\n"
        "--b1\r\nContent-Type: application/octet-stream; name=\"raw.bin\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
        "\x01\x02 raw\tbytes, no final break\r\n"
        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "caf=C3=A9 soft =\r\nbreak\r\n"
        "--b1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "JVBERi0xLjQKJcOkw7zDtsOfCg==\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\n"
        "--b1--\r\nepilogue\r\n";
    // Gives the leaves 0.0 and 0.1 for the two alternatives and 1.0 for the e-mail inside the
    // attached message, whose body keeps one of its two final line breaks.
    const std::string nested =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n--inner\r\nContent-Type: text/html\r\n\r\n<p>x</p>"
        "\r\n--inner--\r\n\r\n"
        "--outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: inside\r\n\r\nattached body\r\n\r\n"
        "--outer--\r\n";
    std::vector<std::string> messages = {parts, nested};
    // Adds a copy of both messages with bare LF line ends, as numbers 2 and 3. The loop runs over
    // its own list and not over messages, because push_back may move that vector's elements while
    // they are being read.
    for (const std::string& crlf : {parts, nested}) {
        std::string lf;
        for (char c : crlf)
            if (c != '\r')
                lf += c;
        messages.push_back(lf);
    }
    TempFolder folder;
    for (size_t index = 0; index < messages.size(); ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "msg_%04zu.eml", index);
        folder.Write(name, messages[index]);
    }
    ToolResult run = RunTool({kStructurePython, SourcePath("/tests/message/mime_corpus.py"),
                              "--read-structure", folder.Path()},
                             60000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::map<int, PartValues> python = ReadStructure(folder.Path("structure.txt"));
    ASSERT_EQ(python.size(), messages.size());
    for (size_t index = 0; index < messages.size(); ++index) {
        SCOPED_TRACE("message " + std::to_string(index));
        ParsedEntity parsed(messages[index]);
        PartValues ours;
        EmbeddedLeaves(parsed.entity, ours);
        PartValues& expected = python[static_cast<int>(index)];
        // Removes the entry for the whole message, which has no counterpart in ours and would
        // upset the count compared next.
        expected.erase("-");
        ASSERT_EQ(ours.size(), expected.size());
        for (auto& [path, values] : expected)
            EXPECT_EQ(ours[path]["body"], values["body"]) << path;
        // Written after the leaves were read and decoded, so this also shows that reading leaves
        // the output alone.
        EXPECT_EQ(WrittenBack(parsed.entity), messages[index]);
    }
}

}  // namespace
