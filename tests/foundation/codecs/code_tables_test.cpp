/*
 * Runs texts through the charset conversion at its different levels: CCodeTables with charset
 * indexes, CCharsetStr with charset names and encoded words, and the entity, map and folder
 * lookups beside them. Most conversion tests are tables of cases that CheckConversions feeds to
 * one of two shared converters, Text() and Web(), which differ only in the entity flag. Tests
 * about missing or odd table files build their own converter over a temporary folder. Results are
 * compared as bytes with explicit lengths, since UCS-2 text contains zero bytes.
 */
#include "foundation/codecs/charset_map.h"
#include "foundation/codecs/charset_str.h"
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/codecs/entity_code_set.h"
#include "foundation/codecs/html_entities.h"
#include "foundation/codecs/japanese_text.h"
#include "foundation/system/notice.h"
#include "platform/thread.h"
#include "tests/support/build_paths.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

namespace {

// Outcome of one conversion, with the text copied out so that it outlives the CStr it was made in.
struct Converted {
    int result;
    std::string text;
};

Converted ConvertWith(CCodeTables& tables, int32_t from, int32_t to, const std::string& input)
{
    CStr text(static_cast<int32_t>(input.size()), input.data());
    const int result = tables.Convert(from, to, text);
    // The data pointer may be null, and std::string must not be built from a null pointer. Passing
    // the length keeps the zero bytes of UCS-2 text.
    return {result, std::string(text.data ? text.data : "", text.length)};
}

// The process's table folder is where the build generated the tables.
CCodeTables& Text()
{
    // Built at the first call and kept for the rest of the run, so the tests that use it share one
    // converter.
    static CCodeTables tables(CodeTablesFolder(), -1, 0);
    return tables;
}

// Same folder as Text(), but the last argument is 1, which turns on the reading and writing of
// HTML entities.
CCodeTables& Web()
{
    static CCodeTables tables(CodeTablesFolder(), -1, 1);
    return tables;
}

// Writes each 16-bit unit low byte first, so U+20AC becomes AC 20. Surrogates are passed on unit
// by unit, which lets the cases build both whole pairs and stray halves.
std::string Ucs2(std::u16string text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

struct ConversionCase {
    int32_t from;
    int32_t to;
    std::string input;
    std::string expected;  // for kCharsetOk; else the unchanged input
    int result;
};

// A conversion that does not return kCharsetOk must leave the text as it was, so the expected
// field is ignored for those cases. The converter has to record the requested pair in source and
// target even when it refuses it.
void CheckConversions(CCodeTables& tables, const std::vector<ConversionCase>& cases)
{
    for (const ConversionCase& c : cases) {
        const Converted out = ConvertWith(tables, c.from, c.to, c.input);
        EXPECT_EQ(out.result, c.result) << c.from << " -> " << c.to << " " << c.input;
        EXPECT_EQ(out.text, c.result == kCharsetOk ? c.expected : c.input) << c.from << " -> " << c.to;
        EXPECT_EQ(tables.source, c.from);
        EXPECT_EQ(tables.target, c.to);
    }
}

TEST(CharsetConversion, SingleByteUtf8AndUcs2)
{
    // A character the target lacks is dropped without an error, while an unsupported pair is
    // refused as a whole. At the start of UCS-2 text a byte order mark is consumed and sets the
    // order: FE FF 20 AC is read as U+20AC. For 14 to 15, byte 8A is U+0160 in the source and A9
    // in the target, so the bytes change although both charsets hold the letter.
    CheckConversions(Text(), {
        {0, 2, "caf\xE9", "caf\xC3\xA9", kCharsetOk},
        {0, 2, "\x80", "\xE2\x82\xAC", kCharsetOk},           // windows-1252 euro
        {2, 0, "plain ascii", "plain ascii", kCharsetOk},
        {2, 0, "a\xE4\xB8\xAD" "b\xC3\xA9", "ab\xE9", kCharsetOk},  // U+4E2D has no byte
        {2, 0, "x\xF0\x9F\x98\x80y", "xy", kCharsetOk},       // beyond UCS-2: dropped whole
        {2, 3, "\xF0\x9F\x98\x80", Ucs2(u"\xD83D\xDE00"), kCharsetOk},  // a surrogate pair
        {3, 2, Ucs2(u"\xD83D\xDE00" u"a" u"\xDE00\xD83D"), "\xF0\x9F\x98\x80" "a", kCharsetOk},  // halves dropped
        {2, 0, "\xC3", "\xC3", kCharsetOk},                   // cut off: the byte itself
        {2, 0, "\xC3" "A", "\xC3" "A", kCharsetOk},           // no continuation byte
        {2, 3, "\xE2\x82\xAC", Ucs2(u"\u20AC"), kCharsetOk},
        {3, 2, "\xFF\xFE" + Ucs2(u"A\u00E9"), "A\xC3\xA9", kCharsetOk},
        {3, 2, "\xFE\xFF\x20\xAC", "\xE2\x82\xAC", kCharsetOk},
        {15, 3, "\xA1\x8A", Ucs2(u"\u0104\u0160"), kCharsetOk},
        {3, 28, Ucs2(u"\u0081\u20AC"), "\x81\x80", kCharsetOk},
        {4, 5, "\xC1\xE1", "\xC1\xE1", kCharsetOk},          // windows-1253 to ISO-8859-7
        {14, 15, "\x8A\xA5", "\xA9\xA1", kCharsetOk},         // Š and Ą have other bytes in ISO-8859-2
        {10, 11, "\xCF\xF0\xE8", "\xF0\xD2\xC9", kCharsetOk}, // "При" in KOI8-R
        {4, 10, "\xC1", "", kCharsetRefused},
        {1, 28, "abc", "", kCharsetRefused},
        {2, 29, "abc", "", kCharsetRefused},
        {0, 32, "abc", "", kCharsetRefused},
        {-1, 2, "abc", "", kCharsetRefused},
        {2, 2, "\xC3\xA9", "\xC3\xA9", kCharsetOk},
        {2, 0, "", "", kCharsetOk},
    });
}

TEST(CharsetConversion, EntitiesOnlyWithTheEntityFlag)
{
    // With the flag, a character with a named entity gets the name, and one without gets its
    // decimal number: U+4E2D is 20013. When reading, &#945; and &#x3b2; turn into Greek letters
    // but &#20013; stays as text.
    CheckConversions(Web(), {
        {3, 0, Ucs2(u"\u00E9\u4E2D<"), "&eacute;&#20013;&lt;", kCharsetOk},
        {28, 3, "&#945;&#x3b2;&#20013;", Ucs2(u"\u03B1\u03B2&#20013;"), kCharsetOk},
        {3, 28, Ucs2(u"\u00E9\u4E2D"), "\xE9", kCharsetOk},  // entities only into ISO-8859-1
    });
    // The same inputs without the flag: U+4E2D is lost, the less-than sign stays bare and the
    // reference is kept as plain characters.
    CheckConversions(Text(), {
        {3, 0, Ucs2(u"\u00E9\u4E2D<"), "\xE9<", kCharsetOk},
        {28, 3, "&#945;", Ucs2(u"&#945;"), kCharsetOk},
    });
}

TEST(CharsetConversion, MultibyteCharsetsThroughTheirFileTables)
{
    // Both converters must give identical results here, since the entity flag has no influence on
    // these charsets.
    for (CCodeTables* tables : {&Text(), &Web()}) {
        CheckConversions(*tables, {
            {17, 3, "&#20013;\xD6\xD0" "a", Ucs2(u"\u4E2D\u4E2Da"), kCharsetOk},  // references whatever the flag
            {2, 17, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4", kCharsetOk},
            {18, 2, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87", kCharsetOk},
            {18, 17, "\xA4\xA4\xA4\xE5", "\xD6\xD0\xCE\xC4", kCharsetOk},  // Big5 to GB2312 through UCS-2
            {19, 2, "\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80", kCharsetOk},
            {2, 19, "\xED\x95\x9C" "a", "\xC7\xD1" "a", kCharsetOk},
            {2, 20, "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1", "\x93\xFA\x96\x7B\xB1", kCharsetOk},
            {2, 22, "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1", "\xC6\xFC\xCB\xDC\x8E\xB1", kCharsetOk},
            {2, 21, "a\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1" "b",
             "a\x1B$BF|K\\\x1B(I1\x1B(Bb", kCharsetOk},
            {21, 2, "a\x1B$BF|K\\\x1B(I1\x1B(Bb", "a\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1" "b", kCharsetOk},
            {22, 3, "\xC6\xFC\xCB\xDC", Ucs2(u"\u65E5\u672C"), kCharsetOk},
            {2, 17, "\xF0\x9F\x98\x80", "", kCharsetOk},
            {19, 17, "\xC7\xD1", "", kCharsetRefused},
        });
    }
}

TEST(CharsetConversion, JapaneseEncodingsConvertDirectly)
{
    // One text in three encodings, so that each can serve as the source and as the expected result
    // for the other two.
    const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA" "a\xB1";  // 日本語 a ｱ
    const std::string euc = "\xC6\xFC\xCB\xDC\xB8\xEC" "a\x8E\xB1";
    const std::string jis = "\x1B$BF|K\\8l\x1B(Ba\x1B(I1\x1B(B";
    CheckConversions(Text(), {
        {20, 22, sjis, euc, kCharsetOk}, {20, 21, sjis, jis, kCharsetOk}, {22, 20, euc, sjis, kCharsetOk},
        {22, 21, euc, jis, kCharsetOk},  {21, 20, jis, sjis, kCharsetOk}, {21, 22, jis, euc, kCharsetOk},
        {20, 22, "plain", "plain", kCharsetOk},
    });
    // The detector weighs the whole text. B0 A1 alone fits both EUC and Shift_JIS, but a following
    // 93 FA can only be Shift_JIS and settles it. Likewise B0 E0 A1 FE must be EUC, as FE is no
    // valid Shift_JIS byte, while a final 85 is too low for the second byte of an EUC pair.
    struct Detection {
        std::string text;
        int kind;
    } detections[] = {
        {"\x1B$B", kJapaneseJisNew}, {"\x1B$@", kJapaneseJisOld}, {"\x93\xFA", kJapaneseShiftJis},
        {"\xF0\xA1", kJapaneseEuc},  {"\xB0\xA1", kJapaneseEucOrShiftJis}, {"\xB1" "a", kJapaneseShiftJis},
        {"abc", kJapaneseNone},      {"\xB0\xA1\x93\xFA", kJapaneseShiftJis}, {"\xE0\xFD", kJapaneseEuc},
        {"\xC6\xFC", kJapaneseEuc}, {"\xB0\xE0\xA1\xFE", kJapaneseEuc}, {"\xB0\xE0\xA1\x85", kJapaneseShiftJis},
    };
    for (const Detection& d : detections)
        EXPECT_EQ(DetectJapaneseEncoding(reinterpret_cast<const unsigned char*>(d.text.data()),
                                         static_cast<int32_t>(d.text.size())),
                  d.kind)
            << d.text;
    CStr out;
    // These are the two bytes that the detection above reports as fitting both encodings.
    EXPECT_EQ(JapaneseConvert(reinterpret_cast<const unsigned char*>("\xB0\xA1"), 2, kJapaneseToJis, 0, out), -1);
}

TEST(CharsetConversion, Utf7RoundTrips)
{
    // A plus sign opens a base64 run of UTF-16 units and a minus closes it. Jjo holds the bits
    // 001001 100011 101000, whose first 16 are 0x263A, and the second minus in the input is
    // ordinary text. A literal plus is written as +-, and the tilde is encoded too.
    CheckConversions(Text(), {
        {31, 2, "Hi Mom -+Jjo--!", "Hi Mom -\xE2\x98\xBA-!", kCharsetOk},
        {31, 3, "+ZeVnLIqe-", Ucs2(u"\u65E5\u672C\u8A9E"), kCharsetOk},
        {31, 2, "1 +- 1", "1 + 1", kCharsetOk},
        {2, 31, "Hi Mom -\xE2\x98\xBA-!", "Hi Mom -+Jjo--!", kCharsetOk},
        {3, 31, Ucs2(u"\u65E5\u672C\u8A9E"), "+ZeVnLIqe-", kCharsetOk},
        {2, 31, "a+b~", "a+-b+AH4-", kCharsetOk},
        {31, 28, "+AOk-", "", kCharsetRefused},
    });
}

TEST(CharsetConversion, MissingTableFileGivesNoTableAndLeavesTheText)
{
    TempFolder folder;
    // The folder is never created, so every table load fails.
    CCodeTables missing(folder.Path("empty").c_str(), -1, 0);
    for (int32_t charset : {17, 18, 19, 20, 21, 22})
        for (const auto& [a, b] : {std::pair{charset, 3}, std::pair{3, charset}, std::pair{charset, 2}}) {
            const Converted out = ConvertWith(missing, a, b, "\x93\xFA");
            EXPECT_EQ(out.result, kCharsetNoTable) << a << " -> " << b;
            EXPECT_EQ(out.text, "\x93\xFA");
        }
}

TEST(CharsetConversion, TableFileLinesAndALoadRetriedAfterAFailure)
{
    TempFolder folder;
    CCodeTables tables(folder.Path("codetables").c_str(), -1, 0);
    // This failure must not be remembered: the same object has to find the file written below.
    EXPECT_EQ(ConvertWith(tables, 20, 2, "A").result, kCharsetNoTable);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("codetables")));  // no empty folder made
    // Each line pairs a charset code with a UCS-2 value, in decimal or hexadecimal. A malformed,
    // overlong or out-of-range line is skipped without spoiling the lines after it, and the last
    // line counts even without a line break.
    folder.Write("codetables/shiftjis_ucs2.tbl",
                 "0x41-0x41\n"
                 "33440-12354\n"            // decimal: 0x82A0 - U+3042
                 "no dash here\n"
                 "0x9999-0x30FB\n"          // U+30FB still converts to 0x8145
                 "0x8145-0x30FB\n"
                 "0x1FFFF-0x42\n"           // out of range: skipped
                 "0x43-0x10000\n"
                 "0x44-" + std::string(120, '4') + "\n"
                 "0x45-0X45");
    // Of the letters A to E only A and E have a usable line, so B, C and D vanish. The opposite
    // direction is served by the same file; no second one is written.
    CheckConversions(tables, {
        {20, 3, "\x82\xA0" "ABCDE\x99\x99", Ucs2(u"\u3042AE\u30FB"), kCharsetOk},
        {3, 20, Ucs2(u"\u30FB\u3042BE"), "\x81\x45\x82\xA0" "E", kCharsetOk},
    });
}

TEST(CharsetConversion, SupportedPairs)
{
    // 0 means supported and -2 not. Support does not carry over from pair to pair: 28 and 0 can be
    // read as neighbours of 30 in name only, since 0 to 30 is allowed but 28 to 30 is not.
    struct Case {
        int32_t from;
        int32_t to;
        int result;
    } cases[] = {
        {4, 5, 0},   {5, 4, 0},   {6, 7, 0},   {8, 9, 0},   {10, 23, 0}, {12, 11, 0}, {14, 15, 0},
        {25, 26, 0}, {17, 18, 0}, {20, 22, 0}, {0, 30, 0},  {27, 21, 0}, {28, 27, 0}, {30, 0, 0},
        {13, 2, 0},  {3, 19, 0},  {31, 3, 0},  {9, 9, 0},   {28, 30, -2}, {30, 28, -2}, {4, 10, -2},
        {1, 0, -2},  {13, 0, -2}, {16, 0, -2}, {19, 17, -2}, {24, 0, -2}, {29, 0, -2}, {31, 0, -2},
        {-1, 2, -2}, {2, 32, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCodeTables::IsConversionSupported(c.from, c.to), c.result) << c.from << " -> " << c.to;
}

TEST(CharsetConversion, MapsAndCharsetRecords)
{
    // 0x81 is undefined in windows-1252 and stands for itself, so the reverse map has to lead back
    // to the same byte.
    EXPECT_EQ(GetCharsetMap(28)->reverse[0x81], 0x81);
    EXPECT_EQ(GetCharsetMap(28)->reverse[0x20AC], 0x80);
    EXPECT_EQ(GetCharsetMap(15)->forward[0xA1], 0x0104);
    // Charset 15 holds U+0160 at both 0x8A and 0xA9, so the reverse map must choose one.
    EXPECT_EQ(GetCharsetMap(15)->reverse[0x0160], 0xA9);  // the higher byte wins
    // Charsets that are not single-byte have no map, and callers get a null pointer to check for.
    for (int32_t index : {2, 3, 17, 20, 21, 22, 29, 31})
        EXPECT_EQ(GetCharsetMap(index), nullptr) << index;
    EXPECT_STREQ(GetCharsetName(-2), "Default");
    EXPECT_STREQ(GetCharsetName(32), "Unknown");
    EXPECT_STREQ(GetCharsetName(2), "UTF-8");
    EXPECT_STREQ(GetCharsetTableName(26), "NORTHERNEUROPEAN_ISO");
    struct Page {
        int32_t codePage;
        int32_t index;
    } pages[] = {{1250, 14}, {20932, 21}, {1252, 28}, {65001, 2}, {0, -1}, {12345, -1}};
    for (const Page& p : pages)
        EXPECT_EQ(FindCharsetByCodePage(p.codePage), p.index) << p.codePage;
    CStr text("\xE9");
    EXPECT_EQ(Text().ConvertFromCodePage(1252, 2, text), kCharsetOk);
    EXPECT_STREQ(text.data, "\xC3\xA9");
}

TEST(CharsetConversion, EntityCodeSetAndEntityTable)
{
    // Counts over the whole 16-bit range, so adding or removing a single code changes the total.
    int count = 0;
    for (uint32_t v = 0; v < 0x10000; ++v)
        count += IsEntityCode(v);
    EXPECT_EQ(count, 298);
    EXPECT_TRUE(IsEntityCode(0x03B1));
    EXPECT_FALSE(IsEntityCode(0x03A2));
    EXPECT_FALSE(IsEntityCode(0x00E9));
    // Strictly ascending order also rules out two entries with the same code.
    for (int32_t i = 1; i < kHtmlEntityCount; ++i)
        ASSERT_LT(kHtmlEntities[i - 1].code, kHtmlEntities[i].code);
    // The name must match in case and end with a semicolon; whatever follows the semicolon is
    // ignored, as in "Eacute;x".
    struct Case {
        const char* text;
        int code;  // -1: none
    } cases[] = {{"eacute;", 233}, {"Eacute;x", 201}, {"euro;", 8364}, {"apos;", 39}, {"bull;", 149},
                 {"eacute", -1},  {"EACUTE;", -1},    {"foo;", -1},     {"", -1}};
    for (const Case& c : cases) {
        const HtmlEntity* e = EntityByName(c.text, static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_EQ(e ? e->code : -1, c.code) << c.text;
    }
    EXPECT_STREQ(EntityByCode(8364)->name, "euro");
    EXPECT_EQ(EntityByCode(8364)->replacement, 'e');
    EXPECT_EQ(EntityByCode(160)->replacement, ' ');
    EXPECT_EQ(EntityByCode(955)->replacement, '^');
    EXPECT_EQ(EntityByCode(8226)->replacement, 183);
    EXPECT_EQ(EntityByCode(0x4E2D), nullptr);
}

TEST(CharsetConversion, CharsetStrDecodesAndConverts)
{
    // With a null target the text ends up in single bytes, C3 A9 becoming E9. Text without encoded
    // words is judged as a whole: one stray byte makes all of it count as ISO-8859-1, so C3 A9
    // then turns into two characters.
    struct Case {
        const char* text;
        const char* target;
        std::string expected;
    } cases[] = {
        {"=?UTF-8?Q?caf=C3=A9?=", nullptr, "caf\xE9"},
        {"=?ISO-8859-2?Q?=A1?=", nullptr, "\xA1"},                // refused: the decoded bytes stay
        {"=?iso-8859-1?Q?=E9?=", "utf-8", "\xC3\xA9"},
        {"=?utf-8*en?B?w6k=?=", "ISO-8859-1", "\xE9"},
        {"plain \xE9", "UTF-8", "plain \xC3\xA9"},
        // Raw 8-bit text that is well-formed UTF-8 is taken as UTF-8.
        {"Caf\xC3\xA9 Z\xC3\xBCrich", "UTF-8", "Caf\xC3\xA9 Z\xC3\xBCrich"},
        {"Caf\xC3\xA9", nullptr, "Caf\xE9"},
        {"caf\xC3\xA9 \xE9", "UTF-8", "caf\xC3\x83\xC2\xA9 \xC3\xA9"},  // not UTF-8 as a whole: ISO-8859-1
        {"\xC3\xA9\xC0\xAF", "UTF-8", "\xC3\x83\xC2\xA9\xC3\x80\xC2\xAF"},  // an overlong form is not UTF-8
        {"plain", "UTF-8", "plain"},
        {"=?x-unknown?Q?a=E9?=", "UTF-8", "=?x-unknown?Q?a=E9?="},  // a charset nothing knows: as written
        {"", "UTF-8", ""},
    };
    for (const Case& c : cases) {
        CCharsetStr text(c.text);
        text.ConvertTo(c.target);
        EXPECT_EQ(std::string(text.data ? text.data : "", text.length), c.expected) << c.text;
    }
}

TEST(CharsetConversion, ThreadsShareTheTablesLoadedOnFirstUse)
{
    std::vector<std::unique_ptr<CThread>> threads;
    // Sized before the threads start, so the vector never moves; each thread writes only its own
    // element and needs no lock.
    std::vector<std::string> results(4);
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::make_unique<CThread>("Converter"));
        // The index t is captured by value because the loop goes on changing it while the threads
        // run.
        threads.back()->StartBody([t, &results](std::stop_token) {
            CCodeTables tables(CodeTablesFolder(), -1, 0);
            results[t] = ConvertWith(tables, 19, 2, "\xC7\xD1").text + ConvertWith(tables, 24, 2, "\xC3").text;
        });
    }
    // The results may be read only after every thread has been joined.
    for (std::unique_ptr<CThread>& thread : threads)
        thread->Join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "\xED\x95\x9C\xC4\x82");
}

}  // namespace

namespace {

// Collects the notices written while it is registered.
class CNoticeCollector : public CNoticeSink {
public:
    // Registration lasts as long as the object, and the destructor puts the earlier sink back.
    // Nested collectors therefore have to end in reverse order.
    CNoticeCollector() { previous = SetNoticeSink(this); }
    ~CNoticeCollector() override { SetNoticeSink(previous); }
    void WriteNotice(int level, const char* text) override { notices.push_back(std::to_string(level) + " " + text); }

    std::vector<std::string> notices;

private:
    CNoticeSink* previous = nullptr;
};

// The result pointer may be null when only the text matters.
std::string ConvertedTo(const char* target, const std::string& text, int* result = nullptr)
{
    CCharsetStr converted(static_cast<int32_t>(text.size()), text.data());
    const int got = converted.ConvertTo(target);
    if (result)
        *result = got;
    return std::string(converted.data ? converted.data : "", converted.length);
}

}  // namespace

// Charsets the charset table does not name are converted through iconv, word
// by word; a word in a charset iconv does not know either stays as written,
// and a Debug notice says so.
TEST(CharsetStr, WordsInCharsetsOnlyIconvKnows)
{
    // Has to exist before the first conversion, or notices from it would be missed.
    CNoticeCollector collector;
    // In ISO-8859-15 the byte A4 is the euro sign, which the ISO-8859-1 target holds at 0x80
    // because that charset is treated as windows-1252. In the other direction the Chinese word has
    // no place in ISO-8859-15, which leaves only the blank and A4.
    const struct {
        const char* target;
        std::string text;
        std::string expected;
    } cases[] = {
        {"UTF-8", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"UTF-8", "Re: =?gbk?B?1tDOxNPKvP4=?= ok", "Re: \xE4\xB8\xAD\xE6\x96\x87\xE9\x82\xAE\xE4\xBB\xB6 ok"},
        {"UTF-8", "=?euc-kr?Q?=BE=C8=B3=E7?=", "\xEC\x95\x88\xEB\x85\x95"},
        // To a target of the table: iconv gives UTF-8, the tables the rest;
        // what the target cannot hold is dropped.
        {"ISO-8859-1", "=?iso-8859-15?Q?=A4uro?=", "\x80uro"},
        {"ISO-8859-1", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=x", "x"},
        // A target the table does not name: iconv all the way.
        {"ISO-8859-15", "=?gbk?B?1tDOxA==?= =?utf-8?B?4oKs?=", " \xA4"},
        // Words in different charsets, each from its own.
        {"UTF-8", "=?iso-8859-1?Q?caf=E9?= =?utf-8?Q?caf=C3=A9?=", "caf\xC3\xA9 caf\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertedTo(c.target, c.text), c.expected) << c.text;
    // No notice so far means that the one counted below comes from the unknown charset.
    EXPECT_TRUE(collector.notices.empty());

    int result = kCharsetOk;
    EXPECT_EQ(ConvertedTo("UTF-8", "=?x-unknown?B?YWJj?= =?utf-8?B?w6k=?=", &result), "=?x-unknown?B?YWJj?= \xC3\xA9");
    // One word left as written is enough for this result, even though the other word was
    // converted.
    EXPECT_EQ(result, kCharsetRefused);
    ASSERT_EQ(collector.notices.size(), 1u);
    EXPECT_EQ(collector.notices[0], "5 Encoded word in the unknown charset 'x-unknown' kept as it is");
}

// The tables are looked for in a list of folders; none is ever made.
TEST(CodeTableFolder, FirstFolderThatHoldsATableFile)
{
    // An existing folder without a table file is passed over like a missing one. Both "second" and
    // "third" hold a file, so the order of the list decides.
    TempFolder folder;
    std::filesystem::create_directories(folder.Path("empty"));
    folder.Write("second/korean_ucs2.tbl", "0x41-0x41\n");
    folder.Write("third/shiftjis_ucs2.tbl", "0x41-0x41\n");
    EXPECT_EQ(FindCodeTableFolder({folder.Path("missing"), folder.Path("empty"), folder.Path("second"),
                                   folder.Path("third")}),
              folder.Path("second"));
    EXPECT_EQ(FindCodeTableFolder({folder.Path("missing"), folder.Path("empty")}), "");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("missing")));
    // This program finds those the build made beside it.
    const std::string found = CodeTableFolder();
    // Compares the directories themselves, so two different spellings of one path still match.
    EXPECT_TRUE(std::filesystem::equivalent(found, CodeTablesFolder())) << found;
}
