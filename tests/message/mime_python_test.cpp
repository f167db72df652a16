// The MIME entity beside python's email package (policy compat32) over a
// corpus of generated messages: the script writes the messages and the field
// values python reads; every value must be the entity's too.
#include "tests/support/message/hex_listing.h"
#include "tests/support/message/parsed_entity.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace {

// Passed to the script as the number of messages to write and then required as the number of
// results.
constexpr int kCorpusSize = 600;
constexpr char kMimePython[] = "/usr/bin/python3";

// Values of one message by key; std::nullopt for "no value".
using ExpectedValues = std::map<std::string, std::optional<std::string>>;

// Groups the listing by message number and then by key. A line that does not have exactly these
// two fields is skipped, and if a key comes twice for one message the later value stays.
std::map<int, ExpectedValues> ReadExpected(const std::string& path)
{
    std::map<int, ExpectedValues> expected;
    for (const HexListingLine& line : ReadHexListing(path))
        if (line.fields.size() == 2)
            expected[std::stoi(line.fields[0])][line.fields[1]] = line.value;
    return expected;
}

std::optional<std::string> Optional(const char* text)
{
    // Null becomes "no value" while an empty string stays a value, so an empty field and a missing
    // one remain different in the comparison.
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// A general lookup as python reports it: leading blanks and TABs dropped.
std::optional<std::string> FirstValue(CMimePart& entity, const std::string& name)
{
    const char* value = entity.GetHeaderValue(static_cast<int32_t>(name.size()), name.c_str());
    if (!value)
        return std::nullopt;
    while (*value == ' ' || *value == '\t')
        ++value;
    return std::string(value);
}

std::string Show(const std::optional<std::string>& value)
{
    return value ? "\"" + *value + "\"" : "<none>";
}

// The values python reports under the script's keys, read from the entity.
ExpectedValues OurValues(ParsedEntity& parsed)
{
    CMimePart& entity = parsed.entity;
    ExpectedValues ours;
    for (const char* field : {"subject", "from", "to", "message-id", "date", "x-note", "received"})
        ours[field] = FirstValue(entity, std::string(field) + ":");
    // This is the raw value of the first Content-Type line, while the media type, boundary and
    // charset below come from the parsed field, which follows the last line.
    ours["content-type"] = FirstValue(entity, "content-type:");
    CStr media;
    ours["media-type"] = Optional(entity.contentType.GetMediaType(media));
    ours["boundary"] = Optional(entity.contentType.GetBoundary());
    ours["charset"] = Optional(entity.contentType.GetCharset());
    ours["cte"] = Optional(entity.transferEncoding.Get());
    ours["disposition"] = Optional(entity.disposition.Get());
    std::string body = parsed.Body();
    // No body and an empty body are made equal here, so this comparison does not tell them apart.
    ours["body"] = body == "<none>" ? "" : body;
    // Read after the lookups above have had the block parsed. lines can still be null if there was
    // nothing to parse, hence the check.
    ours["count"] = std::to_string(entity.headerBlock.lines ? entity.headerBlock.lines->count : 0);
    return ours;
}

std::string MessageName(int index)
{
    // Must match the names the script uses: index 7 gives "msg_0007.eml". Even the longest int
    // fits in the buffer.
    char name[32];
    std::snprintf(name, sizeof name, "msg_%04d.eml", index);
    return name;
}

// Runs the script with the arguments after its path; the values it wrote.
std::map<int, ExpectedValues> RunCorpusScript(const TempFolder& folder, std::vector<std::string> arguments)
{
    // Puts the interpreter and the script in front of the caller's arguments. The vector is taken
    // by value, so the caller's own list is not changed.
    arguments.insert(arguments.begin(), {kMimePython, SourcePath("/tests/message/mime_corpus.py")});
    ToolResult run = RunTool(arguments, 60000);
    // A failed run is reported but does not stop the test here; the callers assert the number of
    // results before they use them.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The script has to write its listing into this same folder, so a caller must also name the
    // folder in the arguments.
    return ReadExpected(folder.Path("expected.txt"));
}

TEST(MimePython, FieldValuesAgreeOverAGeneratedCorpus)
{
    if (!std::filesystem::exists(kMimePython))
        GTEST_SKIP() << kMimePython << " is not installed";
    TempFolder folder;
    std::map<int, ExpectedValues> corpus = RunCorpusScript(folder, {folder.Path(), std::to_string(kCorpusSize)});
    ASSERT_EQ(corpus.size(), static_cast<size_t>(kCorpusSize));

    int compared = 0;
    for (const auto& [index, expected] : corpus) {
        ParsedEntity parsed(folder.Read(MessageName(index)));
        ExpectedValues ours = OurValues(parsed);
        // Python's keys drive the comparison. A key that OurValues does not fill is created by
        // ours[key] without a value, so it fails unless python has no value for it either.
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(Show(ours[key]), Show(value)) << MessageName(index) << " " << key;
            ++compared;
        }
        // Without a boundary to split off, the parsed Content-Type is the raw value.
        auto type = expected.find("content-type");
        if (type != expected.end() && type->second && !parsed.entity.contentType.GetBoundary()) {
            EXPECT_EQ(Show(Optional(parsed.entity.contentType.Get())), Show(type->second)) << MessageName(index);
        }
    }
    // Requires more than 6000 comparisons, over ten keys per message on average, so a listing with
    // too few keys cannot pass unnoticed.
    EXPECT_GT(compared, kCorpusSize * 10);
}

struct Difference {
    const char* what;
    std::string message;
    // One of the keys that OurValues fills; just this value is compared for the row, and other
    // differences in the message go unseen.
    const char* key;
    std::optional<std::string> python;
    std::optional<std::string> ours;
};

// Where the entity reads a message otherwise than python does, on purpose;
// python is asked too, so the table shows both sides as they are.
TEST(MimePython, DeliberateDifferences)
{
    if (!std::filesystem::exists(kMimePython))
        GTEST_SKIP() << kMimePython << " is not installed";
    // Far more fields than the entity accepts: python counts all 6000, while the entity rejects
    // the block and counts 0.
    std::string crowded;
    for (int i = 0; i < 6000; ++i)
        crowded += "X-A: " + std::to_string(i) + "\r\n";
    const Difference differences[] = {
        {"the last Content-Type decides", "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nx",
         "media-type", "text/plain", "text/html"},
        {"the last Content-Transfer-Encoding decides",
         "Content-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\n\r\nx", "cte", "7bit", "base64"},
        {"a blank before a colon skips that field only", "X-A: 1\r\nSubject : s\r\nTo: t\r\n\r\nbody", "to",
         std::nullopt, "t"},
        {"a line without a colon is dropped, the block goes on", "X-A: 1\r\nnot a field\r\nTo: t\r\n\r\nbody", "to",
         std::nullopt, "t"},
        {"a line beginning with a double quote continues the field", "Subject: a\r\n\"b\"\r\nTo: t\r\n\r\nx",
         "subject", "a", "a\r\n\"b\""},
        {"CR LF LF: the body begins with the LF", "To: t\r\n\nbody", "body", "body", "\nbody"},
        {"charset must be followed by '='", "Content-Type: text/plain; charset = utf-8\r\n\r\nx", "charset",
         "utf-8", std::nullopt},
        {"a media type without a slash is kept", "Content-Type: texthtml\r\n\r\nx", "media-type", "text/plain",
         "texthtml"},
        {"more fields than the limit: all body", crowded + "\r\nbody", "count", "6000", "0"},
    };
    TempFolder folder;
    // The row number is the only link between a message file and its row, so the files are written
    // and the results read in table order, starting from 0 both times.
    int index = 0;
    for (const Difference& difference : differences)
        folder.Write(MessageName(index++), difference.message);
    std::map<int, ExpectedValues> python = RunCorpusScript(folder, {"--read", folder.Path()});
    // One result per row is needed because python[index] below would quietly create an empty entry
    // for a missing one, and that would pass where no value is expected.
    ASSERT_EQ(python.size(), std::size(differences));
    index = 0;
    for (const Difference& difference : differences) {
        ParsedEntity parsed(difference.message);
        // Both sides are pinned, so a row also fails when python changes its reading and the
        // difference no longer exists.
        EXPECT_EQ(Show(python[index][difference.key]), Show(difference.python)) << difference.what;
        EXPECT_EQ(Show(OurValues(parsed)[difference.key]), Show(difference.ours)) << difference.what;
        ++index;
    }
}

}  // namespace
