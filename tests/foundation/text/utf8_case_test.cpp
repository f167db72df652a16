#include "foundation/text/utf8_case.h"

#include <gtest/gtest.h>

TEST(Utf8Case, LowerFoldsUnicodeLettersAndKeepsCodePageBytes)
{
    struct Case {
        const char* text;
        const char* lower;
    } cases[] = {
        {"", ""},
        {"MiXeD@Example.COM", "mixed@example.com"},
        {"J\xc3\x96RG@B\xc3\x9cRO.DE", "j\xc3\xb6rg@b\xc3\xbcro.de"},         // Ö Ü
        {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // Greek
        {"\xd0\x9f\xd0\xa0\xd0\x98", "\xd0\xbf\xd1\x80\xd0\xb8"},               // Cyrillic, longer result bytes
        {"ABC\xc4\xd6", "abc\xc4\xd6"},      // Windows-1252 bytes are no UTF-8: ASCII folded only
        {"A\xc3", "a\xc3"},                   // a cut sequence likewise
    };
    for (const Case& c : cases)
        EXPECT_EQ(LowerUtf8(c.text), c.lower) << c.text;
    EXPECT_TRUE(HasNonAscii("a\x80"));
    EXPECT_FALSE(HasNonAscii("plain"));
}
