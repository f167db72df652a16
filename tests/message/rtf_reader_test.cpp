/*
 * Feeds small RTF strings to CRTFReader and checks the plain text left behind, the result code and
 * the formatting state the reader gathers on the way. Conversion works in place on a CStr: the RTF
 * goes in and the text comes out of the same object, while LastResult tells how the run ended. A
 * run that stops early still leaves the text read up to that point, so text and result are checked
 * side by side.
 */
#include "message/rtf_reader.h"

#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

struct RtfCase {
    std::string rtf;
    std::string text;
    int result;
};

// Convert on the reader returns 0 even for broken RTF, so the outcome is taken from LastResult and
// handed back through the pointer. A null text becomes an empty string.
std::string Convert(const std::string& rtf, int* result)
{
    CStr text(static_cast<int32_t>(rtf.size()), rtf.data());
    CRTFReader reader;
    EXPECT_EQ(reader.Convert(text), 0);
    *result = reader.LastResult();
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

TEST(RtfReaderTest, KeepsTheMainTextAndDropsDestinations)
{
    const RtfCase cases[] = {
        {"{\\rtf1 Hello\\par World}", "Hello\nWorld", kRtfOk},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Body text}", "Body text", kRtfOk},
        {"{\\rtf1{\\*\\unknowndest hidden}shown}", "shown", kRtfOk},
        {"{\\rtf1{\\unknownword kept} text}", "kept text", kRtfOk},
        {"{\\rtf1 caf\\'e9}", "caf\xE9", kRtfOk},
        {"{\\rtf1 A\\'4A\\'4b}", "AJK", kRtfOk},
        {"{\\rtf1 \\{braces\\} and \\\\slash}", "{braces} and \\slash", kRtfOk},
        {"{\\rtf1 a\\tab b\\ldblquote q\\rdblquote}", "a\tb\"q\"", kRtfOk},
        {"{\\rtf1 line\\\nnext}", "line\nnext", kRtfOk},
        {"{\\rtf1 split\r\nacross}", "splitacross", kRtfOk},
        {"{\\rtf1{\\info{\\author Someone}{\\title T}}{\\colortbl;\\red0;}{\\pict 0a0b}x}", "x", kRtfOk},
        {"{\\rtf1 \\bin5 {}\\x\\b end}", "{}\\x\\b end", kRtfOk},
        {"{\\rtf1{\\pict\\bin3 }}{}visible}", "visible", kRtfOk},
        {"{\\rtf1 word\\b-12x}", "wordx", kRtfOk},
        // Errors stop the conversion and keep the text so far.
        {"{\\rtf1 ok\\'g1 lost}", "ok", kRtfInvalidHex},
        {"{\\rtf1 one}} two", "one", kRtfStackUnderflow},
        {"{\\rtf1 unclosed", "unclosed", kRtfUnmatchedBrace},
        {"{\\rtf1 end\\", "end", kRtfEndOfFile},
        {"{\\rtf1 minus\\b-", "minus", kRtfEndOfFile},
        // A control word at the very end still takes effect.
        {"text\\par", "text\n", kRtfOk},
        {"", "", kRtfOk},
    };
    for (const RtfCase& c : cases) {
        int result = -1;
        EXPECT_EQ(Convert(c.rtf, &result), c.text) << c.rtf;
        EXPECT_EQ(result, c.result) << c.rtf;
    }
}

// Some words ignore their number: \landscape5 stores 1, \sbkodd7 stores 3 and \qc4 stores 2, while
// \paperw and \li keep theirs. The outer group is never closed, hence the unmatched brace result.
TEST(RtfReaderTest, TracksPropertiesWithoutOutput)
{
    CRTFReader reader;
    CStr text("{\\rtf1\\paperw10000\\landscape5\\sbkodd7\\li-300\\qc4{\\b inner}\\u0 out");
    reader.Convert(text);
    EXPECT_STREQ(text.data, "innerout");
    EXPECT_EQ(reader.LastResult(), kRtfUnmatchedBrace);
    EXPECT_EQ(reader.document.pageWidth, 10000);
    EXPECT_EQ(reader.document.landscape, 1);   // the default always applies
    EXPECT_EQ(reader.section.breakType, 3);
    EXPECT_EQ(reader.paragraph.leftIndent, -300);
    EXPECT_EQ(reader.paragraph.justification, 2);
    EXPECT_EQ(reader.chars.bold, 0);  // restored at the end of its group
    EXPECT_EQ(reader.chars.underline, 0);
}

TEST(RtfReaderTest, LongWordsAndDeepNestingAreBounded)
{
    int result = -1;
    // The overlong unknown word is dropped along with the blank that ends it, so "a" and "b" meet.
    const std::string longWord = "{\\rtf1 a\\" + std::string(100, 'x') + std::string(40, '9') + " b}";
    EXPECT_EQ(Convert(longWord, &result), "ab");
    EXPECT_EQ(result, kRtfOk);

    const std::string deep = "top" + std::string(kRtfMaxDepth + 5, '{') + "deep";
    EXPECT_EQ(Convert(deep, &result), "top");
    EXPECT_EQ(result, kRtfStackOverflow);

    // Exactly kRtfMaxDepth open groups are still accepted; the case above goes five beyond that
    // and loses the text after the braces.
    const std::string nested = std::string(kRtfMaxDepth, '{') + "ok" + std::string(kRtfMaxDepth, '}');
    EXPECT_EQ(Convert(nested, &result), "ok");
    EXPECT_EQ(result, kRtfOk);
}

TEST(RtfReaderTest, SelfTestReadsTheWorkingFolderFile)
{
    // The folder is declared before the scope, so it is destroyed after it. The first run finds no
    // testrtf.rtf and still reports kRtfOk.
    TempFolder folder;
    WorkingFolderScope scope(folder.Path());
    EXPECT_EQ(TestRTFReader(), kRtfOk);
    folder.Write("testrtf.rtf", "{\\rtf1 unclosed");
    EXPECT_EQ(TestRTFReader(), kRtfUnmatchedBrace);
}

}  // namespace
