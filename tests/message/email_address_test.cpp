// One e-mail address: the lenient parser over the forms mail carries, the
// validity checks, formatting and the BATV/SRS unwrapping.
#include "message/email_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs one e-mail address text at a time through the lenient parser and the free functions around
// it, and compares what comes out with literal expectations. Most tests walk a table of text and
// expected values, building a fresh CEmailAddress for each row. The parser tests fix the address,
// name and offsets that the later ones build on: validity is asked of the raw text and of the
// parsed object, unwrapping starts from a tagged local part, and formatting is checked by parsing
// its output again.
struct ParseCase {
    const char* text;
    const char* address;  // null: empty
    const char* name;     // GetDisplayName, null: none
};

TEST(EmailAddress, ParsesTheFormsMailCarries)
{
    // The name column shows the fallback: a text without a name of its own reports its address as
    // display name, so only the empty forms have none. Quotes, apostrophes and escapes are gone
    // from the name, while the parentheses of a trailing comment stay.
    const ParseCase cases[] = {
        {"\"Doe, John\" <john@example.com>", "john@example.com", "Doe, John"},
        {"john@example.com", "john@example.com", "john@example.com"},
        {"john@example.com (John Doe)", "john@example.com", "(John Doe)"},
        {"<john@example.com>", "john@example.com", "john@example.com"},
        {"John Doe <john@example.com>", "john@example.com", "John Doe"},
        {"  John Doe  <john@example.com>  ", "john@example.com", "John Doe"},
        {"<john@example.com> \"John Doe\"", "john@example.com", "John Doe"},
        {"John Doe john@example.com>", "john@example.com", "John Doe"},
        {"\"john@example.com\"", "john@example.com", "john@example.com"},
        {"\"John \\\"JD\\\" Doe\" <jd@example.com>", "jd@example.com", "John \"JD\" Doe"},
        {"Joe Bloggs\" joe@example.com", "joe@example.com", "Joe Bloggs"},
        {"'Ann Smith' <ann@example.com>", "ann@example.com", "Ann Smith"},
        {"\"Ann\" ann@example.com", "ann@example.com", "Ann"},
        {"<>", nullptr, nullptr},
        {"", nullptr, nullptr},
        {" \t\r\n", nullptr, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        CEmailAddress address(c.text, nullptr);
        if (c.address)
            EXPECT_STREQ(address.GetAddress(), c.address);
        else
            EXPECT_EQ(address.GetAddress(), nullptr);
        if (c.name)
            EXPECT_STREQ(address.GetDisplayName(), c.name);
        else
            EXPECT_EQ(address.GetDisplayName(), nullptr);
    }
}

TEST(EmailAddress, ViewsOfLocalPartAndDomain)
{
    CEmailAddress address("Someone <first.last@mail.example.com>", nullptr);
    EXPECT_EQ(address.GetLocalPart(), "first.last");
    EXPECT_STREQ(address.GetDomain(), "mail.example.com");
    EXPECT_EQ(address.AtOffset(), 10);
    EXPECT_EQ(address.DotOffset(), 23);
    EXPECT_STREQ(address.GetAddress(), "first.last@mail.example.com");

    CEmailAddress local("postmaster", nullptr);
    EXPECT_EQ(local.GetLocalPart(), "postmaster");
    EXPECT_EQ(local.GetDomain(), nullptr);
    // 0 stands for "no dot" here, as it does for "no '@'" in AtOffset, so a caller cannot tell a
    // missing mark from one at the very start.
    EXPECT_EQ(local.DotOffset(), 0);

    address.Clear();
    EXPECT_EQ(address.GetAddress(), nullptr);
    EXPECT_EQ(address.GetDisplayName(), nullptr);
    EXPECT_EQ(address.AtOffset(), 0);
}

TEST(EmailAddress, EncodedDisplayNameKeptAndDecoded)
{
    CEmailAddress address("=?ISO-8859-1?Q?J=E9r=F4me?= <jerome@example.com>", "ISO-8859-1");
    // The raw name keeps the encoded word as received. The decoded one is in ISO-8859-1 bytes, so
    // J\xe9r\xf4me has one byte for each accented letter.
    EXPECT_STREQ(address.GetRawDisplayName(), "=?ISO-8859-1?Q?J=E9r=F4me?=");
    EXPECT_STREQ(address.GetDisplayName(), "J\xe9r\xf4me");
    CStr out;
    address.AppendDisplayName(out);
    EXPECT_STREQ(out.data, "J\xe9r\xf4me");
}

TEST(EmailAddress, AtOffsetLimitsTheLocalPart)
{
    // 127 characters is the longest local part whose '@' is recorded. With one more, AtOffset
    // falls back to 0, and the domain and the validity go with it, although the text has an
    // ordinary domain.
    const std::string local127(127, 'a');
    CEmailAddress fits((local127 + "@example.com").c_str(), nullptr);
    EXPECT_EQ(fits.AtOffset(), 127);
    EXPECT_STREQ(fits.GetDomain(), "example.com");
    EXPECT_TRUE(fits.IsValid(false));

    CEmailAddress tooLong((local127 + "a@example.com").c_str(), nullptr);
    EXPECT_EQ(tooLong.AtOffset(), 0);
    EXPECT_EQ(tooLong.GetDomain(), nullptr);
    EXPECT_FALSE(tooLong.IsValid(false));
}

struct ValidityCase {
    const char* text;
    bool text_valid;    // IsValidAddressText(text, false)
    bool str_valid;     // IsValidAddressStr(text, false)
    bool object_valid;  // CEmailAddress(text).IsValid(false)
};

TEST(EmailAddress, ValidityChecksTable)
{
    const ValidityCase cases[] = {
        {"john@example.com", true, true, true},
        {"a@b.c", true, true, false},
        {"a@bc", false, true, false},
        {"john.@example.com", false, false, false},
        {".john@example.com", false, false, false},
        {"john@-example.com", false, false, false},
        {"john@example.com-", false, false, false},
        {"john@example-.com", true, true, true},  // only the ends of the whole domain
        {"john@[192.168.0.1]", true, true, true},
        {"john@[192.168.0.x]", false, false, false},
        {"john@*.example.com", true, true, true},
        {"john@exa_mple.com", false, false, false},
        {"john@a@example.com", false, false, false},
        {"john", false, false, false},
        {"jo\thn@example.com", false, false, false},
        {"@example.com", true, true, false},
    };
    for (const ValidityCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidAddressText(c.text, false), c.text_valid);
        EXPECT_EQ(IsValidAddressStr(CStr(c.text), false), c.str_valid);
        EXPECT_EQ(CEmailAddress(c.text, nullptr).IsValid(false), c.object_valid);
    }
    // These forms hold no address at all. The second argument decides about them: true lets an
    // empty address pass, false refuses it.
    for (const char* null : {"", "<>", "< >"}) {
        SCOPED_TRACE(null);
        EXPECT_TRUE(IsValidAddressText(null, true));
        EXPECT_FALSE(IsValidAddressText(null, false));
        EXPECT_TRUE(IsValidAddressStr(CStr(null), true));
    }
    EXPECT_TRUE(CEmailAddress("", nullptr).IsValid(true));
    EXPECT_FALSE(CEmailAddress("", nullptr).IsValid(false));
    // An empty domain text passes, so a caller that needs a domain must test for emptiness itself.
    // An opening bracket without its closing one fails.
    EXPECT_TRUE(IsValidDomainText(""));
    EXPECT_FALSE(IsValidDomainText("[1.2.3.4"));
    // The byte 0xE9 is a letter in Latin-1 but not for IsAlphaNum, and it must not be taken for
    // one where char is signed and the value negative.
    EXPECT_TRUE(IsAlphaNum('z') && IsAlphaNum('0') && !IsAlphaNum('-') && !IsAlphaNum('\xe9'));
}

TEST(EmailAddress, UnwrapsBatvAndSrs)
{
    // The prefix is matched in either case, and a prvs form may lack its tag. An SRS0 text with
    // too few parts loses only "SRS0=", and srs1 is left whole.
    const std::pair<const char*, const char*> cases[] = {
        {"prvs=1234abcd=john@example.com", "john@example.com"},
        {"PRVS=1234abcd=john@example.com", "john@example.com"},
        {"prvs=john@example.com", "john@example.com"},
        {"SRS0=HHH=TT=orig.example=john@forwarder.example", "john@forwarder.example"},
        {"SRS0=HHH=TT", "HHH=TT"},
        {"srs1=x=y=z=w@example.com", "srs1=x=y=z=w@example.com"},
        {"john@example.com", "john@example.com"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_STREQ(UnwrapBATV(text), expected);
        EXPECT_EQ(UnwrapBATV(std::string_view(text)), expected);
    }
    CEmailAddress batv("<prvs=0123456789=john@example.com>", nullptr);
    // The flag chooses the view: true gives the unwrapped address, false the local part as
    // received. The object keeps the tagged form, and the domain is the same either way.
    EXPECT_STREQ(batv.GetAddress(true), "john@example.com");
    EXPECT_EQ(batv.GetLocalPart(true), "john");
    EXPECT_EQ(batv.GetLocalPart(false), "prvs=0123456789=john");
    EXPECT_STREQ(batv.GetDomain(), "example.com");
}

TEST(EmailAddress, FormatQuotesSpecials)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\"J. Doe\" <j@example.com>", "\"J\\. Doe\" <j@example.com>"},
        {"\"Doe, John (HQ)\" <j@example.com>", "\"Doe\\, John \\(HQ\\)\" <j@example.com>"},
        {"j@example.com", "\"j\\@example\\.com\" <j@example.com>"},
        {"\"a \\\"b\\\"\" <a@example.com>", "\"a \\\"b\\\"\" <a@example.com>"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::unique_ptr<CStr> formatted = CEmailAddress(text, nullptr).Format();
        ASSERT_TRUE(formatted);
        EXPECT_STREQ(formatted->data, expected);
        // What Format writes parses back to the same address and name.
        CEmailAddress again(formatted->data, nullptr);
        CEmailAddress first(text, nullptr);
        EXPECT_STREQ(again.GetAddress(), first.GetAddress());
        EXPECT_STREQ(again.GetDisplayName(), first.GetDisplayName());
    }
    // An address that holds nothing formats to a null pointer, not to an empty string, so callers
    // must test the result before using its data.
    EXPECT_EQ(CEmailAddress().Format(), nullptr);
    CStr quoted;
    QuoteDisplayName("a\\b", quoted);
    EXPECT_STREQ(quoted.data, "\"a\\\\b\"");
}

}  // namespace
