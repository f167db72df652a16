/*
 * Tests how a host name is reduced to its registrable domain and which suffixes count as
 * top-level. The fixture fills one suffix table for the whole suite, and its tests only read it,
 * so they can run in any order. The remaining tests need no table: they compare the top-level
 * check with the separately built country list, whose contents differ in a few codes.
 */
#include "foundation/text/domain_names.h"
#include "foundation/containers/hash_table.h"
#include "foundation/containers/sz_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class RegistrableDomainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Built once per suite rather than per test, since filling it takes about a thousand
        // insertions.
        set = new CHashTable(1024);
        FillSecondLevelDomains(*set);
    }
    static void TearDownTestSuite()
    {
        delete set;
        set = nullptr;
    }

    // The result and the domain of host with an output buffer of size bytes.
    static std::pair<int, std::string> Domain(const std::string& host, int size = 256)
    {
        char out[256];
        // The filler makes a missing terminator visible: the text would run on into X bytes. The
        // buffer is read back only on success, and size must not exceed its 256 bytes.
        std::memset(out, 'X', sizeof out);
        int rc = GetRegistrableDomain(*set, static_cast<int>(host.size()), host.data(), size, out);
        return {rc, rc == kDomainFound ? std::string(out) : std::string()};
    }

    static CHashTable* set;
};

// A static member that is not inline needs this definition outside the class.
CHashTable* RegistrableDomainTest::set = nullptr;

// For x.a.b.co.uk the last two labels, co.uk, are in the table, so one more label is taken:
// b.co.uk. For a.b.com the pair b.com is not, so it is the answer itself. A known suffix with
// nothing before it, co.uk, is returned as it stands, but an empty label in front of it gives no
// domain.
TEST_F(RegistrableDomainTest, LastTwoLabelsOrThreeUnderAKnownSuffix)
{
    struct Case {
        const char* host;
        int rc;
        const char* domain;
    } cases[] = {
        {"a.b.com", kDomainFound, "b.com"},
        {"x.a.b.co.uk", kDomainFound, "b.co.uk"},
        {"b.co.uk", kDomainFound, "b.co.uk"},
        {"b.com", kDomainFound, "b.com"},
        {"a.b.c.d.com", kDomainFound, "d.com"},
        // Only the last two labels are looked up: a three-label suffix row
        // such as lkd.co.im never extends a domain beyond three labels.
        {"mail.shop.lkd.co.im", kDomainFound, "lkd.co.im"},
        {"www.example.co.im", kDomainFound, "example.co.im"},
        {"www.city.kawasaki.jp", kDomainFound, "city.kawasaki.jp"},
        {"mx.Example.CO.UK", kDomainFound, "Example.CO.UK"},      // suffixes match without case
        {"host.e164.arpa", kDomainFound, "host.e164.arpa"},
        {"co.uk", kDomainFound, "co.uk"},
        {"a.b.com.", kDomainFound, "com."},  // the trailing dot is the last dot
        {".co.uk", kDomainNone, ""},
        {"a..co.uk", kDomainNone, ""},
        {".com", kDomainNone, ""},
        {"localhost", kDomainNone, ""},
        {"", kDomainNone, ""},
    };
    for (const Case& c : cases) {
        auto [rc, domain] = Domain(c.host);
        EXPECT_EQ(rc, c.rc) << c.host;
        EXPECT_EQ(domain, c.domain) << c.host;
    }
}

TEST_F(RegistrableDomainTest, TheBufferMustHoldTheDomainAndItsZero)
{
    // "b.co.uk" has 7 characters and needs 8 bytes with its zero.
    EXPECT_EQ(Domain("x.a.b.co.uk", 7).first, kDomainNoRoom);
    EXPECT_EQ(Domain("x.a.b.co.uk", 8), std::make_pair(int(kDomainFound), std::string("b.co.uk")));
    EXPECT_EQ(GetRegistrableDomain(*set, 5, "b.com", 16, nullptr), kDomainNoRoom);
    // A missing output buffer is reported before the host is looked at, even a null one.
    EXPECT_EQ(GetRegistrableDomain(*set, 5, nullptr, 16, nullptr), kDomainNoRoom);
    char out[16];
    EXPECT_EQ(GetRegistrableDomain(*set, 0, nullptr, sizeof out, out), kDomainNone);
    // Only length bytes of the host count, wherever its zero byte is.
    EXPECT_EQ(GetRegistrableDomain(*set, 7, "a.b.comXYZ", sizeof out, out), kDomainFound);
    EXPECT_STREQ(out, "b.com");
}

TEST_F(RegistrableDomainTest, TheSuffixSetHoldsEveryRow)
{
    int count = 0;
    set->ForEach([&](CNamedItem*) { ++count; });
    // The exact number catches a row that is lost, added or entered twice, and must change
    // together with the table.
    EXPECT_EQ(count, 1012);
    for (const char* suffix : {"com.ac", "chirurgiens-dentistes.fr", "lkd.co.im", "plc.co.im", "e164.arpa",
                               "matsuyama.jp", "uk.com", "tlf.nr", "gb.ne"})
        EXPECT_NE(set->Find(suffix), nullptr) << suffix;
    // Plain top-level names and reversed pairs must be absent, or ordinary domains would gain a
    // label.
    for (const char* other : {"com", "example.com", "co.us", "uk.co"})
        EXPECT_EQ(set->Find(other), nullptr) << other;
}

TEST(DomainNames, TopLevelDomainsNeedTheirDotAndIgnoreCase)
{
    struct Case {
        const char* suffix;
        bool known;
    } cases[] = {
        {".Com", true}, {".museum", true}, {".TRAVEL", true}, {".zw", true}, {".ss", true},
        {".bl", true},  {"com", false},    {".local", false}, {".yu", false}, {".", false},
        {"", false},    {nullptr, false},  {".co", true},     {".c", false},  {".comm", false},
    };
    // The match covers the whole suffix: ".c" and ".comm" both fail although ".com" is known. Null
    // is accepted and is simply unknown.
    for (const Case& c : cases)
        EXPECT_EQ(IsTopLevelDomain(c.suffix), c.known) << (c.suffix ? c.suffix : "(null)");
}

TEST(DomainNames, CountryListDiffersFromTheTopLevelCodes)
{
    std::unique_ptr<CSZList> list = BuildCountryTLDList();
    ASSERT_EQ(list->count, 250);
    EXPECT_STREQ(list->GetItem(0), "ac");
    EXPECT_STREQ(list->GetItem(249), "zw");
    // Find returns an index, negative when nothing matches.
    EXPECT_GE(list->Find("yu", std::strcmp), 0);
    EXPECT_LT(list->Find("YU", std::strcmp), 0);  // exact comparison
    int onlyTopLevel = 0;
    for (const char* code : {"bl", "bq", "cw", "mf", "ss", "sx"}) {
        EXPECT_LT(list->Find(code, std::strcmp), 0) << code;
        // The list holds bare codes, but the check wants the leading dot, so it is added here.
        onlyTopLevel += IsTopLevelDomain((std::string(".") + code).c_str());
    }
    EXPECT_EQ(onlyTopLevel, 6);
    for (int i = 0; i < list->count; ++i) {
        std::string code = list->GetItem(i);
        // Every listed code except yu must be a known top-level domain, so an entry added to the
        // list alone fails here.
        EXPECT_EQ(IsTopLevelDomain(("." + code).c_str()), code != "yu") << code;
    }
}

}  // namespace
