/*
 * Checks the charset lookup by name and the 256-entry tables that give the code point for each
 * byte of a single-byte charset. Charsets are addressed by index: a name goes through
 * GetCharsetIndex, and the index picks the table. Many expected values deliberately follow the
 * system's own mapping, so bringing a table into line with a published standard can break a case.
 */
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"

#include <gtest/gtest.h>

namespace {

TEST(CharsetTable, NamesAreFoundWithoutRegardToCase)
{
    // Index -1 means no match. Nothing is trimmed or guessed: "utf8" without its hyphen misses,
    // and so does a name with a trailing blank.
    struct Case {
        const char* name;
        int32_t index;
    } cases[] = {
        {"utf-8", 2},       {"ISO-8859-1", 0},    {"us-ascii", 1},  {"KOI8-R", 11},
        {"shift_jis", 20},  {"windows-1250", 14}, {"UTF-7", 31},    {"Windows-1252", 28},
        {"utf8", -1},       {"", -1},             {nullptr, -1},    {"ISO-8859-1 ", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCharsetIndex(c.name), c.index) << (c.name ? c.name : "(null)");
}

// Fills the whole table to read one entry, so byte must lie in 0 to 255. The ASSERT macros return
// no value and cannot be used here, hence EXPECT.
uint32_t Value(int32_t charset, int byte)
{
    uint32_t table[256];
    EXPECT_EQ(GetSingleByteTable(charset, table), 1) << charset;
    return table[byte];
}

TEST(CodeTables, SingleByteTablesFollowTheCodePagesWithTheSystemsOwnValues)
{
    struct Case {
        const char* charset;
        int byte;
        uint32_t value;
    } cases[] = {
        {"ISO-8859-1", 0x80, 0x20AC},   // read through windows-1252
        {"windows-1252", 0x81, 0x81},   // undefined: the byte itself
        {"ISO-8859-2", 0xA1, 0x0104},   // ISO part over windows-1250
        {"ISO-8859-2", 0x8A, 0x0160},   // windows-1250 below 0xA0
        {"windows-1253", 0xD2, 0xF8FA}, // private-use values
        {"windows-1255", 0xCA, 0x05BA},
        {"windows-1256", 0x8A, 0x8A},   // the older edition
        {"windows-1256", 0xC0, 0xF898},
        {"windows-1251", 0x98, 0x98},
        {"KOI8-R", 0xAD, 0x0491},       // KOI8-RU letters
        {"KOI8-R", 0xC1, 0x0430},
        {"TIS-620", 0xFC, 0xF8C5},
        {"windows-1257", 0xA5, 0xF8FD},
        {"ISO-8859-4", 0xA1, 0x0104},
        {"ISO-8859-7", 0xA1, 0x02BD},   // first edition
        {"ISO-8859-7", 0xA4, 0xA4},     // keeps the windows-1253 value
        {"ISO-8859-7", 0xC1, 0x0391},
        {"ISO-8859-8", 0xAF, 0x203E},
        {"ISO-8859-8", 0xE0, 0x05D0},
        {"ISO-8859-6", 0xC7, 0x0627},
        {"ISO-8859-5", 0xB0, 0x0410},
        {"IBM866", 0x80, 0x0410},
        {"IBM850", 0x80, 0x00C7},
        {"windows-1258", 0xC3, 0x0102},
        {"windows-1254", 0xD0, 0x011E},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(GetCharsetIndex(c.charset), c.byte), c.value) << c.charset << " " << c.byte;
    // The second Central European record shares its name, so it is reached by index.
    EXPECT_EQ(Value(30, 0x8C), 0x015Au);
    EXPECT_EQ(Value(30, 0x80), 0x20ACu);
    // The lower half has to be plain ASCII, 0x41 giving 0x41; ASSERT ends the test at the first
    // deviation.
    for (int32_t charset : {0, 4, 11, 23, 27, 30})
        for (int b = 0; b < 0x80; ++b)
            ASSERT_EQ(Value(charset, b), static_cast<uint32_t>(b)) << charset;
}

TEST(CodeTables, ExpatMapOnlyForSingleByteCharsets)
{
    int map[256] = {};
    EXPECT_EQ(CCodeTables("./codetables", 28).GetExpatMap(map), 1);
    EXPECT_EQ(map[0x41], 0x41);
    EXPECT_EQ(map[0x80], 0x20AC);
    for (int32_t charset : {2, 3, 17, 18, 19, 20, 21, 22, 29, 31, -1, 32}) {
        // Reset before each call, so that finding -7 afterwards shows a refused charset left the
        // map unwritten.
        map[0] = -7;
        EXPECT_EQ(CCodeTables("./codetables", charset).GetExpatMap(map), 0) << charset;
        EXPECT_EQ(map[0], -7);
    }
}

}  // namespace
