/*
 * Checks a bare process and the domain list it can reach through its owner. Without an owner the
 * process answers with neutral defaults; once one is set, its domain queries return what the owner
 * gives. The second test drives the list itself, where a lookup also moves the current entry that
 * serves as primary domain.
 */
#include "mailcore/pipeline/email_process.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "mailcore/local_address_table.h"
#include "message/local_domains.h"

#include <gtest/gtest.h>

namespace {

class CountingProcess : public CEmailProcess {
public:
    // The first argument becomes the name, the second the section name that GetSectionName
    // returns.
    CountingProcess() : CEmailProcess("Router", "router") {}
};

class FixedOwner : public CEmailProcessOwner {
public:
    CLocalDomains* GetLocalDomains() override { return &domains; }
    const char* GetPrimaryDomain() override { return domains.GetCurrent(); }
    CSZList* GetAdminAddresses() override { return nullptr; }
    CLocalDomains domains;
};

}  // namespace

TEST(EmailProcess, DefaultsUntilChainedAndRegistered)
{
    CountingProcess process;
    EXPECT_EQ(process.id, -1);
    // -1 stands for no following state; BuildStates fills in next and errorNext when a processor
    // chains its processes.
    EXPECT_EQ(process.next, -1);
    EXPECT_EQ(process.errorNext, -1);
    EXPECT_STREQ(process.name.data, "Router");
    EXPECT_STREQ(process.GetSectionName(), "router");
    EXPECT_EQ(process.priority, 5);
    EXPECT_EQ(process.runOnSubmitted, 0);
    EXPECT_EQ(process.ReadyForEmail(nullptr), 1);
    CLocalAddressTable table;
    process.AddLocalAddresses(&table);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(process.GetLocalDomains(), nullptr);
    EXPECT_STREQ(process.GetPrimaryDomain(), "");

    FixedOwner owner;
    // No Find has run yet, so the current entry is the first one parsed.
    owner.domains.Parse("mail.example.com, example.org\r\n*.example.net");
    process.owner = &owner;
    EXPECT_EQ(process.GetLocalDomains(), &owner.domains);
    EXPECT_STREQ(process.GetPrimaryDomain(), "mail.example.com");
}

TEST(LocalDomainsPrimary, FindChoosesThePrimaryDomain)
{
    CLocalDomains domains;
    domains.Parse("one.example, two.example\n*.three.example");
    struct Case {
        const char* domain;
        int32_t index;
        const char* primary;
        int contains;
    } cases[] = {
        {"TWO.example", 1, "two.example", 1},
        {"elsewhere.example", 0, "one.example", 0},
        {"a.three.example", 0, "one.example", 1},
        {"one.example", 0, "one.example", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(domains.Find(c.domain), c.index) << c.domain;
        EXPECT_STREQ(domains.GetCurrent(), c.primary) << c.domain;
        EXPECT_EQ(domains.Contains(c.domain), c.contains) << c.domain;
    }
}
