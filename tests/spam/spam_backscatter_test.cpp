// The backscatter test: reports and out-of-office replies to aliases,
// listed addresses and addresses nobody here wrote to get the configured
// verdict; replies to mail this server sent keep theirs.
#include "message/email.h"
#include "spam/spam_backscatter.h"
#include "spam/spam_blocker.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/support/message/email_samples.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds raw bounce and out-of-office messages, runs them through CheckBackscatter() with the
// settings of a live spam blocker, and compares the reason left in the blocker's context. The
// fixture's user database holds one user, two aliases and one recorded route, and that route
// separates a known correspondent from a stranger. The first test reconfigures a single blocker
// for each case; the second covers the check switched off, an action of None and an action of
// Delete.
const std::string kReportHeaders =
    "From: MAILER-DAEMON@mx.remote.example\r\n"
    "Subject: Undelivered Mail Returned to Sender\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b1\"\r\n";

// kReportHeaders ends with the line break of its last header, so the leading \r\n here makes the
// blank line that closes the header block. The b1 delimiters have to match the boundary named
// there. The bounced address appears only in Final-Recipient.
std::string Report(const std::string& bounced)
{
    return kReportHeaders +
           "\r\n--b1\r\nContent-Type: text/plain\r\n\r\nThe message could not be delivered.\r\n"
           "--b1\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.remote.example\r\n\r\n"
           "Final-Recipient: rfc822; <" +
           bounced + ">\r\nAction: failed\r\nStatus: 5.1.1\r\n--b1--\r\n";
}

std::string OutOfOffice(const std::string& from)
{
    return "From: " + from + "\r\nSubject: Out of Office: back Monday\r\n\r\nAway.\r\n";
}

class BackscatterTest : public SpamBlockerTest {
protected:
    void SetUp() override
    {
        SpamBlockerTest::SetUp();
        ASSERT_EQ(users.Open(flow.folder.Path().c_str(), "users"), 0);
        CUserRecord ann(&users);
        ann.SetUserName("ann");
        ann.SetEmail("ann@local.org");
        ann.SetPassword("secret");
        ASSERT_EQ(users.AddUser(&ann, true), 1);
        // The aliases are attached through ann.userId, so the user has to be added first.
        ASSERT_EQ(users.AddAlias(ann.userId, "sales@local.org", false), 0);
        ASSERT_EQ(users.AddAlias(ann.userId, "*@wild.local.org", false), 0);
        // Ann wrote to friend@partner.example once.
        ASSERT_EQ(users.Routes().AddRoute(false, "ann@local.org", "friend@partner.example", 1, 257), 0);
    }

    // The reason the test gives raw sent to recipients ("" for none), with
    // the verdict blocked whenever there is a reason.
    std::string Reason(CSpamBlocker& blocker, const std::string& raw, const std::vector<std::string>& recipients)
    {
        CEmail email;
        AttachRaw(email, raw);
        email.SetSender("");
        for (const std::string& recipient : recipients)
            email.envelope.AddRecipient(recipient.c_str());
        // The context belongs to the blocker and outlives this call. Without Reset(), a case that
        // expects no reason could read the one left by the case before it.
        CSpamContext& context = blocker.GetCheckParts().context;
        context.Reset();
        CheckBackscatter(blocker.GetSettings().Backscatter(), blocker.GetCheckParts().users, email, context);
        const std::string reason = context.GetReason().data ? context.GetReason().data : "";
        // This has to be an EXPECT: the ASSERT macros return without a value, which does not
        // compile in a function that returns a string.
        EXPECT_EQ(context.IsBlocked(), !reason.empty()) << reason;
        return reason;
    }

    CUserDatabase users;
};

TEST_F(BackscatterTest, ReportsAndRepliesToMailNeverSentGetTheVerdict)
{
    const std::string all = "SpamNDREnable=1\nSpamNDRSenderNotWhitelisted=1\nSpamNDRAddresses=old@local.org\n";
    struct Case {
        const char* settings;
        std::string raw;
        std::vector<std::string> recipients;
        const char* reason;
    } cases[] = {
        {"SpamNDRAlias=1\n", Report("friend@partner.example"), {"sales@local.org"},
         "NDR sent to alias sales@local.org"},
        {"SpamNDRAlias=1\nSpamNDRWild=1\n", Report("friend@partner.example"), {"any@wild.local.org"},
         "NDR sent to wild alias *@wild.local.org"},
        {"", Report("friend@partner.example"), {"old@local.org"}, "NDR sent to address old@local.org"},
        // Not an alias, not listed: the bounced address decides.
        {"SpamNDRAlias=1\n", Report("stranger@partner.example"), {"ann@local.org"},
         "NDR returned for address stranger@partner.example never sent to with this server"},
        {"SpamNDRAlias=1\n", Report("partner.example/stranger"), {"ann@local.org"},
         "NDR returned for address stranger@partner.example never sent to with this server"},
        {"", Report("friend@partner.example"), {"ann@local.org"}, ""},
        {"", OutOfOffice("Stranger <stranger@partner.example>"), {"ann@local.org"},
         "Out of office reply returned from address stranger@partner.example never sent to with this server"},
        {"", OutOfOffice("Friend <friend@partner.example>"), {"ann@local.org"}, ""},
        // A report of mail we sent, to more than three recipients.
        {"", Report("friend@partner.example"), {"ann@local.org", "a@local.org", "b@local.org", "c@local.org"},
         "NDR returned to more than 3 recipients"},
        {"", Report("friend@partner.example"), {"ann@local.org", "a@local.org", "b@local.org"}, ""},
        // Mail a person wrote is no report, whoever it is to.
        {"SpamNDRAlias=1\n", "From: stranger@partner.example\r\nSubject: hello\r\n\r\nHi.\r\n", {"sales@local.org"},
         ""},
    };
    CLoggedSpamBlocker* blocker = Start(all, &users);
    for (const Case& c : cases) {
        Reconfigure(*blocker, all + c.settings);
        EXPECT_EQ(Reason(*blocker, c.raw, c.recipients), c.reason) << c.settings << c.raw;
    }
}

TEST_F(BackscatterTest, NothingWhileOffOrWithoutAnAction)
{
    // Sent to these four, the report has a stranger's address, an alias among its recipients and
    // more than three of them, so an empty reason below comes from the settings and not from the
    // message.
    const std::string stranger = Report("stranger@partner.example");
    const std::vector<std::string> four = {"sales@local.org", "a@local.org", "b@local.org", "c@local.org"};
    CLoggedSpamBlocker* blocker = Start("", &users);
    for (const char* settings : {"SpamNDREnable=0\nSpamNDRAlias=1\nSpamNDRSenderNotWhitelisted=1\n",
                                 "SpamNDREnable=1\nSpamNDRAlias=1\nSpamNDRAction=None\n"}) {
        Reconfigure(*blocker, settings);
        EXPECT_EQ(Reason(*blocker, stranger, four), "") << settings;
    }
    // Reason() does not fit here: it ties a reason to IsBlocked(), while this step asks for
    // IsDeleted().
    Reconfigure(*blocker, "SpamNDREnable=1\nSpamNDRAction=Delete\n");
    CEmail email;
    AttachRaw(email, stranger);
    for (const std::string& recipient : four)
        email.envelope.AddRecipient(recipient.c_str());
    blocker->GetCheckParts().context.Reset();
    CheckBackscatter(blocker->GetSettings().Backscatter(), blocker->GetCheckParts().users, email,
                     blocker->GetCheckParts().context);
    EXPECT_TRUE(blocker->GetCheckParts().context.IsDeleted());
}

}  // namespace
