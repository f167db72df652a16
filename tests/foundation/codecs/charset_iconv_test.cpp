// The generated code tables against glibc iconv: every position matches the
// published code page except the system's own assignments listed here.
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/file_table.h"
#include "foundation/codecs/single_byte_tables.h"
#include "tests/support/iconv_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Negative, so it can never equal a 16-bit table value.
constexpr long kSelf = -2;  // the byte value (Windows) or the Windows twin's value (ISO)

// One table to check and how it may differ from iconv. Both index and twin are charset numbers as
// SingleByteTable takes them, not positions in the list, which has gaps.
struct SingleByteCharset {
    int32_t index;
    const char* iconvName;
    int32_t twin;  // -1, or the Windows charset an ISO table starts from
    // Byte to expected value, taking precedence over what iconv decodes; kSelf is resolved in
    // Expected.
    std::map<int, long> exceptions;
};

// Maps consecutive bytes to consecutive values: Run(0xD9, 7, 0xF88D) gives 0xD9 the value 0xF88D
// and so on up to 0xDF with 0xF893.
std::map<int, long> Run(int first, int count, long value)
{
    std::map<int, long> run;
    for (int i = 0; i < count; ++i)
        run[first + i] = value + i;
    return run;
}

// Where both maps hold a byte, the entry of a stays, since insert does not overwrite.
std::map<int, long> Merge(std::map<int, long> a, const std::map<int, long>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

const std::vector<SingleByteCharset>& Charsets()
{
    // Built once and kept for the whole run, so the references CharsetOf returns stay valid.
    static const std::vector<SingleByteCharset> charsets = {
        {0, "CP1252", -1, {}},
        {1, "CP1252", -1, {}},
        {4, "CP1253", -1, {{0xAA, 0xF8F9}, {0xD2, 0xF8FA}, {0xFF, 0xF8FB}}},
        {5, "ISO-8859-7", 4, {{0xA1, 0x02BD}, {0xA2, 0x02BC}, {0xA4, kSelf}, {0xA5, kSelf}, {0xAA, kSelf}}},
        {6, "CP1255", -1,
         Merge(Run(0xD9, 7, 0xF88D), {{0xCA, 0x05BA}, {0xFB, 0xF894}, {0xFC, 0xF895}, {0xFF, 0xF896}})},
        {7, "ISO-8859-8", 6, {{0xAF, 0x203E}}},
        {8, "CP1256", -1,
         {{0x8A, kSelf}, {0x8F, kSelf}, {0x98, kSelf}, {0x9A, kSelf}, {0x9F, kSelf}, {0xAA, 0xF897},
          {0xC0, 0xF898}, {0xFF, 0xF899}}},
        {9, "ISO-8859-6", 8, {}},
        {10, "CP1251", -1, {{0x98, kSelf}}},
        {11, "KOI8-R", -1,
         {{0xA4, 0x0454}, {0xA6, 0x0456}, {0xA7, 0x0457}, {0xAD, 0x0491}, {0xAE, 0x045E}, {0xB4, 0x0404},
          {0xB6, 0x0406}, {0xB7, 0x0407}, {0xBD, 0x0490}, {0xBE, 0x040E}}},
        {12, "ISO-8859-5", 10, {}},
        {13, "CP874", -1, Merge(Run(0xDB, 4, 0xF8C1), Run(0xFC, 4, 0xF8C5))},
        {14, "CP1250", -1, {}},
        {15, "ISO-8859-2", 14, {}},
        {16, "CP1254", -1, {}},
        {23, "CP866", -1, {}},
        {24, "CP1258", -1, {}},
        {25, "CP1257", -1, {{0xA1, 0xF8FC}, {0xA5, 0xF8FD}}},
        {26, "ISO-8859-4", 25, {}},
        {27, "CP850", -1, {}},
        {28, "CP1252", -1, {}},
        {30, "CP1252", -1,
         {{0x8C, 0x015A}, {0x8D, 0x0164}, {0x8F, 0x0179}, {0x98, kSelf}, {0x9C, 0x015B}, {0x9D, 0x0165},
          {0x9F, 0x017A}, {0xA1, 0x02C7}, {0xA5, 0x0104}, {0xB9, 0x0105}, {0xBC, 0x013D}, {0xBE, 0x013E}}},
    };
    return charsets;
}

const SingleByteCharset& CharsetOf(int32_t index)
{
    for (const SingleByteCharset& charset : Charsets())
        if (charset.index == index)
            return charset;
    // A twin that is not in the list ends the test with an exception instead of comparing against
    // the wrong table.
    throw std::out_of_range("charset");
}

// What the table of charset must hold at byte b by the code page and the list.
long Expected(const SingleByteCharset& charset, int b)
{
    const auto exception = charset.exceptions.find(b);
    // The ASCII half is the same in every charset, so an exception listed below 0x80 would have no
    // effect.
    if (b < 0x80)
        return b;
    if (charset.twin >= 0) {
        // Goes one level deep, as each twin listed has twin -1. The twin's own exceptions carry
        // over: byte 0xAA of charset 5 is kSelf, so it takes charset 4's 0xF8F9.
        const long windows = Expected(CharsetOf(charset.twin), b);
        if (exception != charset.exceptions.end())
            return exception->second == kSelf ? windows : exception->second;
        // ISO code pages have control codes at 0x80 to 0x9F; these tables hold the Windows twin's
        // values there, so iconv is not asked.
        if (b < 0xA0)
            return windows;
        CIconvText iso("UCS-2LE", charset.iconvName);
        const long value = iso.DecodeOne(std::string(1, static_cast<char>(b)));
        // A position the ISO page leaves undefined also falls back to the twin: 0xD2 has no
        // character in ISO-8859-7, so charset 5 must hold charset 4's 0xF8FA.
        return value < 0 ? windows : value;
    }
    if (exception != charset.exceptions.end())
        return exception->second == kSelf ? b : exception->second;
    CIconvText decoder("UCS-2LE", charset.iconvName);
    const long value = decoder.DecodeOne(std::string(1, static_cast<char>(b)));
    // Without a twin, a byte iconv cannot decode is expected to hold its own number.
    return value < 0 ? b : value;
}

TEST(GeneratedTables, SingleByteTablesMatchIconvButForTheListedAssignments)
{
    for (const SingleByteCharset& charset : Charsets()) {
        // Checked first so that a converter this machine lacks is reported by name, not as a
        // series of wrong bytes.
        ASSERT_TRUE(CIconvText("UCS-2LE", charset.iconvName).Valid()) << charset.iconvName;
        const uint16_t* table = SingleByteTable(charset.index);
        ASSERT_NE(table, nullptr) << charset.index;
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(table[b], Expected(charset, b)) << GetCharsetName(charset.index) << " byte " << b;
    }
    // The charsets without a single-byte table, among them the multibyte ones 17 to 20, and one
    // number on either side of the range. With the list above they cover 0 to 31, so a new table
    // has to move from here to there.
    for (int32_t index : {2, 3, 17, 18, 19, 20, 21, 22, 29, 31, -1, 32})
        EXPECT_EQ(SingleByteTable(index), nullptr) << index;
}

// A code's bytes: one byte below 0x100, else lead and trail.
std::string CodeBytes(uint32_t code)
{
    if (code < 0x100)
        return std::string(1, static_cast<char>(code));
    // Lead byte first: 0x8145 becomes 0x81 0x45.
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Checks each file table both ways: forward must equal iconv's decoding exactly, while reverse is
// held to iconv's encoding only where that code reads back as the same value.
TEST(GeneratedTables, MultibyteFilesMatchIconvButForTheListedAssignments)
{
    struct Case {
        int32_t charset;
        const char* iconvName;
    } cases[] = {{17, "CP936"}, {18, "CP950"}, {19, "CP949"}, {20, "CP932"}};
    for (const Case& c : cases) {
        const CFileTable* table = GetFileTable(CodeTablesFolder(), c.charset);
        ASSERT_NE(table, nullptr) << FileTableName(c.charset);
        CIconvText decoder("UCS-2LE", c.iconvName);
        CIconvText encoder(c.iconvName, "UCS-2LE");
        int decoded = 0;
        for (uint32_t code = 1; code < 0x10000; ++code) {
            // A two-byte code whose high byte is no lead byte would decode as two separate
            // characters, so it is no code of this charset.
            if (code >= 0x100 && !IsLeadByte(c.charset, code >> 8))
                continue;
            const long value = decoder.DecodeOne(CodeBytes(code));
            // The table marks a code without a character by 0, so iconv's failure is turned into 0
            // before comparing.
            ASSERT_EQ(table->forward[code], value < 0 ? 0 : value) << c.iconvName << " code " << code;
            decoded += value > 0;
        }
        // Keeps the loop from passing on nothing: an empty table would agree with a decoder that
        // refuses every code.
        EXPECT_GT(decoded, 7000) << c.iconvName;
        for (uint32_t value = 1; value < 0x10000; ++value) {
            // Surrogate halves are not characters and have no encoding of their own.
            if (value >= 0xD800 && value <= 0xDFFF)
                continue;
            const std::optional<std::string> encoded =
                encoder.Convert({static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
            // Stays 0 when iconv has no encoding of one or two bytes; otherwise the bytes are
            // joined lead first, 0x81 0x45 giving 0x8145.
            uint32_t code = 0;
            if (encoded && !encoded->empty() && encoded->size() <= 2)
                for (unsigned char b : *encoded)
                    code = code << 8 | b;
            const uint32_t trail = code & 0xFF;
            // Two-byte codes for which the reverse table may choose differently from iconv, picked
            // out by trail byte for charsets 17 and 18. They skip the exact comparison and only
            // have to read back, as the last branch checks.
            const bool listed = (c.charset == 17 && code > 0xFF && trail <= 0xA0) ||
                                (c.charset == 18 && code > 0xFF && !((trail >= 0x40 && trail <= 0x7E) ||
                                                                     (trail >= 0xA1 && trail <= 0xFE))) ||
                                (c.charset == 20 && value == 0x30FB);
            if (c.charset == 20 && value == 0x30FB) {
                EXPECT_EQ(table->reverse[value], 0x8145);
            } else if (code && table->forward[code] == value && !listed) {
                ASSERT_EQ(table->reverse[value], code) << c.iconvName << " value " << value;
            } else if (const uint16_t ours = table->reverse[value]) {
                // Where iconv has no round trip, ours must at least read back as the value.
                ASSERT_EQ(table->forward[ours], value) << c.iconvName << " value " << value;
            }
        }
    }
}

std::string FileText(const std::string& path)
{
    // Binary mode keeps line ends as they are, so the comparison is byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the generator into a temporary folder and compares the result with the source tree, so a
// hand edit of a generated file, or a script change without a rerun, fails here. Needs python3 on
// the path.
TEST(GeneratedTables, CheckedInSourcesAreWhatTheScriptWrites)
{
    TempFolder folder;
    struct Case {
        const char* kind;
        const char* source;
    } cases[] = {{"single-byte", "foundation/codecs/single_byte_tables.cpp"}, {"entities", "foundation/codecs/html_entities.cpp"}};
    for (const Case& c : cases) {
        const std::string out = folder.Path(c.kind);
        const ToolResult run =
            RunTool({"python3", SourcePath("/scripts/gen-charset-tables"), c.kind, out}, 60000);
        // Stops before comparing, so a failing script shows its own output and not a misleading
        // difference.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(FileText(out), FileText(std::string(SourcePath("/")) + c.source))
            << c.source << " is out of date: rerun scripts/gen-charset-tables " << c.kind;
    }
}

}  // namespace
