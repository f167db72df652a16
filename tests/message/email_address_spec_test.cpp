// The forms of an address and the local part and domain that every reader
// of an address finds in them: the addr-spec reader itself, the split of an
// address text, and CEmailAddress over a bare address and one in angle
// brackets behind a display name.
#include "message/email_address.h"
#include "message/email_address_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Which forms CEmailAddress is asked about: a bare address names itself
// as display name, so "x@y" alone is a quoted name, and a leading '@' lies
// at offset 0, which CEmailAddress takes for no domain.
enum SpecReaders {
    kEveryForm,
    kInAngles,  // only "Someone <text>"
    kSpecOnly,
};

struct SpecCase {
    const char* text;
    const char* local;
    const char* domain;   // null: no '@' between local part and domain
    const char* address;  // the address without comments; null: text itself
    SpecReaders readers = kEveryForm;
};

// A quoted '@' or one in a comment never splits; the first '@' outside them
// does, so the domain of the last three cases is no domain name, and their
// address is refused wherever validity counts.
const SpecCase kSpecCases[] = {
    {"ann@example.test", "ann", "example.test", nullptr},
    {"\"x@y\"@victim.test", "\"x@y\"", "victim.test", nullptr},
    {"\"x\\\"@y\"@victim.test", "\"x\\\"@y\"", "victim.test", nullptr},
    {"\"x\\\\\"@victim.test", "\"x\\\\\"", "victim.test", nullptr},
    {"a.\"x@y\"@victim.test", "a.\"x@y\"", "victim.test", nullptr},
    {"ann(c)@example.test", "ann", "example.test", "ann@example.test"},
    {"ann (x@y) @ (c(d@e)) example.test", "ann", "example.test", "ann@example.test", kInAngles},
    {"x@[192.0.2.1]", "x", "[192.0.2.1]", nullptr},
    {"x@[IPv6:2001:db8::1]", "x", "[IPv6:2001:db8::1]", nullptr},
    {"postmaster", "postmaster", nullptr, nullptr},
    {"\"post@master\"", "\"post@master\"", nullptr, nullptr, kSpecOnly},
    {"j\xc3\xb6rg@b\xc3\xbc" "cher.example", "j\xc3\xb6rg", "b\xc3\xbc" "cher.example", nullptr},
    {"ann.@example.test.", "ann.", "example.test.", nullptr},
    {"ann@", "ann", "", nullptr},
    {"@example.test", "", "example.test", nullptr, kSpecOnly},
    {"a@b@victim.test", "a", "b@victim.test", nullptr},
    {"\"open@victim.test", "\"open", "victim.test", nullptr, kSpecOnly},
    {"a(open@victim.test", "a(open", "victim.test", nullptr},
};

TEST(EmailAddressSpec, EveryReaderFindsTheSameLocalPartAndDomain)
{
    for (const SpecCase& c : kSpecCases) {
        SCOPED_TRACE(c.text);
        const std::string address = c.address ? c.address : c.text;
        const std::string domain = c.domain ? c.domain : "";

        const CEmailAddressSpec spec(c.text);
        EXPECT_EQ(spec.Received(), c.text);
        EXPECT_EQ(spec.Address(), address);
        EXPECT_EQ(spec.LocalPart(), c.local);
        EXPECT_EQ(spec.Domain(), domain);
        EXPECT_EQ(spec.HasDomain(), c.domain != nullptr);
        EXPECT_FALSE(spec.IsNull());

        EXPECT_EQ(AddressLocalText(address), c.local);
        EXPECT_EQ(AddressDomainText(address), domain);
        // The text's own split, comments still in it.
        EXPECT_EQ(CEmailAddressSpec(AddressLocalText(c.text)).Address(), c.local);
        EXPECT_EQ(CEmailAddressSpec(AddressDomainText(c.text)).Address(), domain);
        EXPECT_EQ(AddressAt(c.text) == std::string::npos, c.domain == nullptr);

        std::vector<std::string> forms = {"Someone <" + std::string(c.text) + ">"};
        if (c.readers == kEveryForm)
            forms.push_back(c.text);
        if (c.readers == kSpecOnly)
            forms.clear();
        for (const std::string& form : forms) {
            SCOPED_TRACE(form);
            const CEmailAddress parsed(form.c_str(), nullptr);
            ASSERT_NE(parsed.GetAddress(), nullptr);
            EXPECT_EQ(std::string(parsed.GetAddress()), address);
            EXPECT_EQ(parsed.GetLocalPart(), c.local);
            if (c.domain)
                EXPECT_STREQ(parsed.GetDomain(), c.domain);
            else
                EXPECT_EQ(parsed.GetDomain(), nullptr);
        }
    }
}

TEST(EmailAddressSpec, NullAddressAndReparse)
{
    CEmailAddressSpec spec;
    EXPECT_TRUE(spec.IsNull());
    EXPECT_FALSE(spec.HasDomain());
    EXPECT_EQ(spec.LocalPart(), "");
    EXPECT_EQ(spec.Domain(), "");

    spec.Parse("\"x@y\"@victim.test");
    EXPECT_EQ(spec.Domain(), "victim.test");
    spec.Parse("");
    EXPECT_TRUE(spec.IsNull());
    EXPECT_FALSE(spec.HasDomain());
    EXPECT_EQ(spec.Received(), "");
}

}  // namespace
