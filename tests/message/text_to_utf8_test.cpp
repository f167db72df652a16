// Text of a charset turned into UTF-8: ASCII text taken as it is where the
// charset allows it, and the same text through the code tables.
#include "foundation/codecs/charset_table.h"
#include "message/text_to_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Converted(const std::string& bytes, const char* charset)
{
    CStr text;
    text.Set(static_cast<int32_t>(bytes.size()), bytes.data());
    return TextToUtf8(text, charset);
}

// Bytes 1 to 127, each once.
std::string EveryAsciiByte()
{
    std::string bytes;
    for (int c = 1; c < 0x80; ++c)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

}  // namespace

// Every charset said to keep ASCII does so through its code table: the
// ASCII bytes before one byte above 0x7F (which sends the text through the
// table) come out as they went in.
TEST(TextToUtf8, CharsetsTakenAsAsciiKeepAsciiThroughTheirTables)
{
    const std::string ascii = EveryAsciiByte();
    int compatible = 0;
    for (int32_t index = 0; index < kCharsetCount; ++index) {
        if (!AsciiCompatibleCharset(index))
            continue;
        ++compatible;
        const char* name = GetCharsetName(index);
        std::string out = Converted(ascii + "\xE9", name);
        ASSERT_GE(out.size(), ascii.size()) << name;
        EXPECT_EQ(out.substr(0, ascii.size()), ascii) << name;
        EXPECT_EQ(Converted(ascii, name), ascii) << name;
    }
    EXPECT_GE(compatible, 20);
    for (int32_t index : {kCharsetUcs2, kCharsetJis, kCharsetUtf7, kCharsetShiftJis})
        EXPECT_FALSE(AsciiCompatibleCharset(index)) << GetCharsetName(index);
}

// What the quick way must not take: NUL, bytes above 0x7F, charsets whose
// ASCII-looking bytes mean something else.
TEST(TextToUtf8, TextOutsidePlainAsciiIsConverted)
{
    struct Case {
        std::string bytes;
        const char* charset;
        std::string utf8;
    } cases[] = {
        {"plain words\r\n", "ISO-8859-1", "plain words\r\n"},
        {"plain words", nullptr, "plain words"},
        {"plain words", "x-unknown", "plain words"},
        {std::string("a\0b", 3), "UTF-8", "a b"},
        {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "UTF-8", "caf\xC3\xA9"},
        {"bad \xC3", "UTF-8", "bad  "},
        {"+AOk-", "UTF-7", "\xC3\xA9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Converted(c.bytes, c.charset), c.utf8) << c.bytes;
}
