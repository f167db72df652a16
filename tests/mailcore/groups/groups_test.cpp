// The group distributer through the e-mail processor: nested and mutually
// nested groups, one member per post in turn across a reload, posts
// declined for non-members and size with the notice sent back, member
// reply addresses scrambled and readable, and sender groups.
#include "mailcore/groups/group.h"
#include "mailcore/groups/group_distributer.h"
#include "mailcore/local_address_table.h"
#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Recipients = std::vector<std::string>;

// Sorts its own copy, so expectations need not follow the delivery order. Duplicates stay in the
// list, and a member reached twice therefore fails the comparison.
Recipients SortedMembers(Recipients list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The From and To headers are only text in the message. The sender and recipients that the process
// acts on are passed to Send separately and may differ from them.
std::string Post(const std::string& from, const std::string& to, const std::string& body = "Hello all")
{
    return "From: " + from + "\r\nTo: " + to +
           "\r\nSubject: news\r\nMessage-ID: <g@remote.org>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\n" + body +
           "\r\n";
}

class GroupsTest : public ::testing::Test {
protected:
    void Start(const std::string& settings)
    {
        ASSERT_TRUE(flow.SetUp("[GroupDistributer]\n" + settings));
        // The flow takes ownership of the distributer; groups is a borrowed pointer to the same
        // object for calls made directly by the tests.
        groups = flow.Add(std::make_unique<CGroupDistributer>());
    }

    // The recipients of message id in the queue; empty when it is not there.
    Recipients Send(const std::string& id, const std::string& raw, const Recipients& recipients,
                    const std::string& sender = "ann@local.org")
    {
        flow.PutIn(id, raw, sender, recipients);
        flow.Run();
        auto queue = flow.Queue();
        // The count check comes first because operator[] would insert an empty entry for a missing
        // id. A message declined for all its recipients thus gives an empty list.
        return queue.count(id) ? SortedMembers(queue[id].recipients) : Recipients{};
    }

    ProcessFlow flow;
    CGroupDistributer* groups = nullptr;
};

TEST_F(GroupsTest, NestedGroupsReachEveryMemberOnce)
{
    // sales lists dev and dev lists sales, so expansion has to stop at a group already seen.
    // Starting from all: sales gives ann and bob, dev gives carl, and the repeated ann, sales and
    // dev add nothing, which leaves three recipients.
    Start("GroupEmail0=all@local.org\nGroupMembers0=sales@local.org, dev@local.org, ann@local.org\n"
          "GroupAlias0=everyone@local.org\n"
          "GroupEmail1=sales@local.org\nGroupMembers1=ann@local.org, bob@local.org, dev@local.org\n"
          "GroupEmail2=dev@local.org\nGroupMembers2=carl@local.org, sales@local.org\n"
          "GroupEmail3=off@local.org\nGroupEnable3=0\nGroupMembers3=x@local.org\n");
    struct Case {
        const char* name;
        Recipients recipients;
        Recipients expected;
    } cases[] = {
        {"nested", {"all@local.org"}, {"ann@local.org", "bob@local.org", "carl@local.org"}},
        {"mutually nested groups expand once each", {"dev@local.org"},
         {"ann@local.org", "bob@local.org", "carl@local.org"}},
        {"an alias stands for its group", {"Everyone@Local.org"}, {"ann@local.org", "bob@local.org", "carl@local.org"}},
        {"a plain address stays once beside a group", {"bob@local.org", "sales@local.org"},
         {"ann@local.org", "bob@local.org", "carl@local.org"}},
        {"a disabled group is an ordinary address", {"off@local.org"}, {"off@local.org"}},
    };
    // A fresh id for each post (n0, n1 and so on) keeps a lookup in the queue from hitting the
    // message of an earlier case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send("n" + std::to_string(n++), Post("ann@local.org", "all@local.org"), c.recipients),
                  SortedMembers(c.expected));
    }
    CLocalAddressTable table;
    groups->AddLocalAddresses(&table);
    EXPECT_EQ(table.Count(), 4);
    ASSERT_NE(table.Find("everyone@local.org"), nullptr);
    EXPECT_EQ(table.Find("everyone@local.org")->type, kLocalGroup);
}

TEST_F(GroupsTest, OneMemberPerPostInTurnAcrossAReload)
{
    const std::string settings = "GroupEmail0=desk@local.org\nGroupDist0=Single\n"
                                 "GroupMembers0=m1@local.org, m2@local.org, m3@local.org\n";
    Start(settings);
    Recipients got;
    // Sends one post and records which member got it. The placeholder for an undelivered post
    // keeps the list at one entry per post, so the final comparison still shows which turn went
    // wrong.
    auto post = [&](int i) {
        const Recipients to = Send("t" + std::to_string(i), Post("x@remote.org", "desk@local.org"),
                                   {"desk@local.org"}, "x@remote.org");
        EXPECT_EQ(to.size(), 1u) << "post " << i;
        got.push_back(to.empty() ? "<not queued>" : to[0]);
    };
    for (int i = 0; i < 2; ++i)
        post(i);
    // The same settings are loaded again and applied to the same distributer, halfway through the
    // round.
    ASSERT_TRUE(flow.Reload("[GroupDistributer]\n" + settings));
    groups->Configure(&flow.config, flow.descriptor.root, 0);
    for (int i = 2; i < 4; ++i)
        post(i);
    // Posts 0 and 1 go to m1 and m2 before the reload. Post 2 goes to m3, which shows that the
    // turn was kept, as a restart would give m1; post 3 wraps round to m1.
    EXPECT_EQ(got, (Recipients{"m1@local.org", "m2@local.org", "m3@local.org", "m1@local.org"}));
}

TEST_F(GroupsTest, DeclinedPostsAreAnsweredWithTheReason)
{
    const std::string file = flow.folder.Path("members.txt");
    // Semicolon, line break and tab all separate addresses in a member file. The temporary stream
    // closes at the end of this statement, so the file is complete before Start configures the
    // group that names it.
    std::ofstream(file) << "filed@remote.org;\r\nother@remote.org\t";
    Start("GroupEmail0=club@local.org\nGroupName0=The Club\nGroupOnlyMembers0=1\nGroupMembers0=ann@local.org\n"
          "GroupFileMembers0=" + file + "\n"
          "GroupEmail1=small@local.org\nGroupName1=Small\nGroupMaxMessageSize1=10\nGroupMembers1=bob@local.org\n");
    // A member-file address is not a configured member: declined.
    EXPECT_EQ(Send("d1", Post("filed@remote.org", "club@local.org"), {"club@local.org"}, "filed@remote.org"),
              Recipients{});
    // The notice is looked up by its text because the test does not choose its queue id.
    QueuedEmail notice = flow.QueuedWith("Only members of the group are allowed to post messages.");
    EXPECT_EQ(notice.recipients, Recipients{"filed@remote.org"});
    // A configured member reaches the configured and the file members.
    EXPECT_EQ(Send("d2", Post("ann@local.org", "club@local.org"), {"club@local.org"}),
              SortedMembers({"ann@local.org", "filed@remote.org", "other@remote.org"}));
    // An 11 KB post to a 10 KB group is declined; the other recipient keeps it.
    EXPECT_EQ(Send("d3", Post("ann@local.org", "small@local.org", std::string(11 * 1024, 'x')),
                   {"small@local.org", "carl@local.org"}),
              Recipients{"carl@local.org"});
    // The limit of 10 in the settings counts kilobytes: the body alone has 11 * 1024 = 11264 bytes
    // against 10 * 1024 = 10240. Declining removes only the group's address from the message, so
    // carl is still served.
    QueuedEmail sizeNotice = flow.QueuedWith("The message size is larger than the allowed limit (10KB)");
    EXPECT_EQ(sizeNotice.recipients, Recipients{"ann@local.org"});
    // The raw notice is parsed by Python's mail reader, so its structure is judged by something
    // other than the mail code under test.
    PythonRead read = flow.ReadWithPython({sizeNotice.raw})[0];
    EXPECT_EQ(read.defects, 0);
    EXPECT_EQ(read.Header("Subject"), "Re: news");
    EXPECT_EQ(read.Header("MIME-Version"), "1.0");
    // The part before the bar is the display name, empty here: the notice comes from the bare
    // group address.
    EXPECT_EQ(read.Header("From-address"), "|small@local.org");
    EXPECT_EQ(read.Header("X-TWK-AutoGenerated"), "groupdistributer");
    // This standard header marks an automatic answer, which lets other automatic responders
    // refrain from replying to it.
    EXPECT_EQ(read.Header("Auto-Submitted"), "auto-replied");
    EXPECT_NE(read.plain.find("The message you tried to send to the group \"Small\"(small@local.org)"),
              std::string::npos);
}

TEST_F(GroupsTest, MemberReplyAddressesLeadBackToTheMember)
{
    // Only team sets GroupSenderFullMunge, so its reply addresses are scrambled, while those of
    // open stay readable.
    Start("GroupEmail0=team@local.org\nGroupName0=Team\nGroupSender0=1\nGroupSenderGrpRoute0=1\n"
          "GroupSenderFullMunge0=1\nGroupSenderVisible0=1\nGroupMembers0=ann@local.org, bob@local.org\n"
          "GroupEmail1=open@local.org\nGroupName1=Open\nGroupSender1=1\nGroupSenderGrpRoute1=1\n"
          "GroupMembers1=carl@local.org\n");
    CGroup* team = groups->table->FindGroup("team@local.org");
    ASSERT_NE(team, nullptr);
    const std::string scrambled = team->MakeSenderAddress("bob@local.org");
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(scrambled.rfind("grp-", 0), 0u);
    EXPECT_EQ(scrambled.find("bob"), std::string::npos);
    std::string member, group;
    // Decoding is static and gets only the address: member and group must both be recoverable from
    // the text itself, without a group table.
    ASSERT_TRUE(CGroup::DecodeSenderAddress(scrambled, member, group));
    EXPECT_EQ(member, "bob@local.org");
    EXPECT_EQ(group, "team@local.org");
    const std::string readable = groups->table->FindGroup("open@local.org")->MakeSenderAddress("carl@local.org");
    EXPECT_EQ(readable, "carl_local.org_grp_open@local.org");

    // dave is not in open's member list, so his address falls back to the group address itself,
    // which stays as it is and is not expanded to carl.
    struct Case {
        const char* name;
        std::string recipient;
        Recipients expected;
    } cases[] = {
        {"a scrambled reply address of a member reaches that member", scrambled, {"bob@local.org"}},
        {"a readable reply address of a member reaches that member", readable, {"carl@local.org"}},
        {"a reply address of someone no longer a member reaches the group", "dave_local.org_grp_open@local.org",
         {"open@local.org"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The To header names team in all cases; the recipient passed along decides where the post
        // goes.
        EXPECT_EQ(Send("r" + std::to_string(n++), Post("x@remote.org", "team@local.org"), {c.recipient},
                       "x@remote.org"),
                  c.expected);
    }

    // A member's own message takes on the group's identity.
    flow.PutIn("s1", Post("Ann <ann@local.org>", "x@remote.org"), "ann@local.org", {"x@remote.org"});
    flow.Run();
    QueuedEmail sent = flow.Queue()["s1"];
    PythonRead read = flow.ReadWithPython({sent.raw})[0];
    // The expected address is made anew here, so the comparison also requires that the same member
    // and group give the same scrambled address each time.
    EXPECT_EQ(read.Header("From-address"), "Team|" + team->MakeSenderAddress("ann@local.org"));
    EXPECT_EQ(read.Header("Reply-To-address"), "Team|" + team->MakeSenderAddress("ann@local.org"));
    CLocalAddressTable table;
    groups->AddLocalAddresses(&table);
    // Reply addresses have to be found as local in both forms, in addition to the groups' own
    // addresses.
    EXPECT_NE(table.Find(scrambled), nullptr);
    EXPECT_NE(table.Find(readable), nullptr);
}

}  // namespace
