// The forms of an address and the local part and domain that every reader
// of an address finds in them: the address reader itself, the split of an
// address text, and CEmailAddress over a bare address and one in angle
// brackets behind a display name.
#include "message/email_address.h"
#include "message/mail_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Which forms CEmailAddress is asked about: a bare address names itself
// as display name, so "x@y" alone is a quoted name, and a leading '@' lies
// at offset 0, which CEmailAddress takes for no domain.
enum AddressReaders {
    kEveryForm,
    kInAngles,  // only "Someone <text>"
    kReaderOnly,
};

struct AddressFormCase {
    const char* text;
    const char* local;
    const char* domain;   // null: no '@' between local part and domain
    const char* address;  // the address without comments; null: text itself
    AddressReaders readers = kEveryForm;
};

// A quoted '@' or one in a comment never splits; the first '@' outside them
// does, so the domain of the last three cases is no domain name, and their
// address is refused wherever validity counts.
const AddressFormCase kAddressForms[] = {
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
    {"\"post@master\"", "\"post@master\"", nullptr, nullptr, kReaderOnly},
    {"j\xc3\xb6rg@b\xc3\xbc" "cher.example", "j\xc3\xb6rg", "b\xc3\xbc" "cher.example", nullptr},
    {"ann.@example.test.", "ann.", "example.test.", nullptr},
    {"ann@", "ann", "", nullptr},
    {"@example.test", "", "example.test", nullptr, kReaderOnly},
    {"a@b@victim.test", "a", "b@victim.test", nullptr},
    {"\"open@victim.test", "\"open", "victim.test", nullptr, kReaderOnly},
    {"a(open@victim.test", "a(open", "victim.test", nullptr},
};

TEST(MailAddress, EveryReaderFindsTheSameLocalPartAndDomain)
{
    for (const AddressFormCase& c : kAddressForms) {
        SCOPED_TRACE(c.text);
        const std::string address = c.address ? c.address : c.text;
        const std::string domain = c.domain ? c.domain : "";

        const CMailAddress parsed(c.text);
        EXPECT_EQ(parsed.Received(), c.text);
        EXPECT_EQ(parsed.Address(), address);
        EXPECT_EQ(parsed.LocalPart(), c.local);
        EXPECT_EQ(parsed.Domain(), domain);
        EXPECT_EQ(parsed.HasDomain(), c.domain != nullptr);
        EXPECT_FALSE(parsed.IsNull());

        EXPECT_EQ(AddressLocalText(address), c.local);
        EXPECT_EQ(AddressDomainText(address), domain);
        // The text's own split, comments still in it.
        EXPECT_EQ(CMailAddress(AddressLocalText(c.text)).Address(), c.local);
        EXPECT_EQ(CMailAddress(AddressDomainText(c.text)).Address(), domain);
        EXPECT_EQ(AddressAt(c.text) == std::string::npos, c.domain == nullptr);

        std::vector<std::string> forms = {"Someone <" + std::string(c.text) + ">"};
        if (c.readers == kEveryForm)
            forms.push_back(c.text);
        if (c.readers == kReaderOnly)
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

TEST(MailAddress, NullAddressAndReparse)
{
    CMailAddress parsed;
    EXPECT_TRUE(parsed.IsNull());
    EXPECT_FALSE(parsed.HasDomain());
    EXPECT_EQ(parsed.LocalPart(), "");
    EXPECT_EQ(parsed.Domain(), "");

    parsed.Parse("\"x@y\"@victim.test");
    EXPECT_EQ(parsed.Domain(), "victim.test");
    parsed.Parse("");
    EXPECT_TRUE(parsed.IsNull());
    EXPECT_FALSE(parsed.HasDomain());
    EXPECT_EQ(parsed.Received(), "");
}

}  // namespace
