// Reading the server's own domains and the primary one: the primary is the
// listed name whatever case domainprimary gives, it becomes the current
// entry, and a primary that is not listed (or wildcard-only) names none.
#include "smtp/local_domain_settings.h"

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "message/local_domains.h"
#include "tests/support/core/shipped_descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadLocalDomains, PrimaryIsTheListedNameAndCurrent)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    struct Case {
        const char* name;
        const char* lines;
        const char* primary;
        int32_t current;
    } cases[] = {
        {"listed, other case", "Domains=a.test, B.test\nDomainPrimary=b.TEST\n", "B.test", 1},
        {"not listed", "Domains=a.test, b.test\nDomainPrimary=c.test\n", "", 0},
        {"matched by a wildcard only", "Domains=a.test *.wild.test\nDomainPrimary=x.wild.test\n", "", 0},
        {"not set", "Domains=a.test b.test\n", "", 0},
        {"no domains", "DomainPrimary=a.test\n", "", 0},
    };
    for (const Case& c : cases) {
        CConfig config;
        config.LoadText((std::string("[SMTPServer]\n") + c.lines).c_str());
        CLocalDomains domains;
        domains.AddWildcard("*.stale.test");
        EXPECT_EQ(ReadLocalDomains(config, descriptor.root, domains), c.primary) << c.name;
        EXPECT_EQ(domains.CurrentIndex(), c.current) << c.name;
        EXPECT_FALSE(domains.Contains("x.stale.test")) << c.name << ": the earlier domains are replaced";
    }
}

}  // namespace
