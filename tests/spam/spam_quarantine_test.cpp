// The spam blocker's quarantine over a real junk store and Email Processor:
// filing (a store that refuses a blocked message lets it go on marked),
// forwarding, release and delete by name, a user's quarantine deleted by
// filter and date, and the store totals.
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "message/store_email.h"
#include "spam/spam_blocker.h"
#include "storage/email_header_query.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/spam/spam_blocker_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace {

class QuarantineTest : public SpamBlockerTest {
protected:
    // A blocker with a junk store under the flow's folder, settings after.
    CLoggedSpamBlocker& StartWithJunkStore(const std::string& settings = "")
    {
        CLoggedSpamBlocker& blocker =
            *Start("SpamAction=Store\n" + settings + "[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n");
        EXPECT_NE(blocker.GetJunkStore(), nullptr);
        return blocker;
    }

    // A message held in the Process store, as the check holds it: subject,
    // envelope and the meta values the verdict wrote ("spamblocker",
    // "reason", "match").
    std::unique_ptr<CStoreEmail> Held(const std::string& name, const std::string& subject, const char* verdict,
                                      const char* reason = "Bad subject", const char* match = "99")
    {
        auto email = std::make_unique<CStoreEmail>();
        AttachRaw(*email, "From: <sender@example.org>\r\nTo: <ann@local.org>\r\nSubject: " + subject +
                              "\r\nMessage-ID: <" + name + "@example.org>\r\n\r\nHello.\r\n");
        email->SetUID(name.c_str());
        email->SetContentWrite(1);
        email->SetSender("sender@example.org");
        email->AddRecipient("ann@local.org");
        email->AddRecipient("bob@local.org");
        email->SetMeta("spamblocker", verdict);
        if (reason)
            email->SetMeta("reason", reason);
        if (match)
            email->SetMeta("match", match);
        EXPECT_EQ(flow.Store(CMailStores::kProcess).Add(email.get()), kStorageOk);
        return email;
    }

    // The flags of the junk store's header row of a message (kHeaderLive,
    // kHeaderDeleted ...), -1 when it has none.
    static int64_t RowState(CSpamBlocker& blocker, const std::string& name)
    {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (blocker.GetJunkStore()->QueryHeaders(&cursor, name.c_str(), nullptr) != kEmailStoreOk || !cursor)
            return -1;
        return cursor->Int64(kHeaderColFlags);
    }
};

TEST_F(QuarantineTest, FilingMovesTheMessageIntoTheJunkStoreWithANewRow)
{
    CLoggedSpamBlocker& blocker = StartWithJunkStore();
    struct Case {
        const char* name;
        bool markDeleted;
        int32_t state;
    } cases[] = {{"blocked1", false, kHeaderLive}, {"deleted1", true, kHeaderDeleted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CStoreEmail> email = Held(c.name, "Cheap pills", "blocked");
        EXPECT_EQ(blocker.StoreSpam(&flow.Store(CMailStores::kProcess), *email, c.markDeleted), 0);
        EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 0u);
        std::unique_ptr<CStoreEmail> filed = blocker.GetJunkStore()->FindByName(c.name);
        ASSERT_NE(filed, nullptr);
        EXPECT_STREQ(filed->GetSubject(), "Cheap pills") << "filed unmarked";
        EXPECT_EQ(RowState(blocker, c.name), c.state);
    }
}

TEST_F(QuarantineTest, AStoreThatRefusesABlockedMessageLetsItGoOnMarkedAndADeletedOneGoes)
{
    struct Case {
        const char* name;
        bool junkStore;
        bool markDeleted;
        int32_t result;
        const char* warning;
        bool kept;  // left in the Process store, marked
    } cases[] = {
        {"full", true, false, kFileStoreFull,
         "The spam store is too full (1 of 1 allowed). You need to delete or empty some emails before any more "
         "emails can be stored. The email will not be stored in the spam Store",
         true},
        {"fulldeleted", true, true, kFileStoreFull,
         "The spam store is too full (1 of 1 allowed). You need to delete or empty some emails before any more "
         "emails can be stored. The email will not be stored in the spam Store",
         false},
        {"nostore", false, false, -1,
         "There was an error adding an email to the spam store. Check your disk space. The email will not be "
         "stored in the spam Store",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoggedSpamBlocker& blocker = c.junkStore ? StartWithJunkStore("MarkString=[SPAM <reason>]\n")
                                                  : *Start("MarkString=[SPAM <reason>]\n");
        if (c.junkStore) {
            std::unique_ptr<CStoreEmail> first = Held("first", "One", "blocked");
            ASSERT_EQ(blocker.StoreSpam(&flow.Store(CMailStores::kProcess), *first, false), 0);
            blocker.GetJunkStore()->Files().maxCount = 1;
        }
        std::unique_ptr<CStoreEmail> email = Held(c.name, "Hello there", "blocked");
        EXPECT_EQ(blocker.StoreSpam(&flow.Store(CMailStores::kProcess), *email, c.markDeleted), c.result);
        EXPECT_TRUE(blocker.lines->Has(c.warning)) << c.warning;
        EXPECT_EQ(flow.FileCount(CMailStores::kProcess), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_STREQ(email->GetSubject(), "[SPAM Bad subject]Hello there");
            EXPECT_STREQ(email->GetMeta("spamblocker"), "marked");
        }
        flow.Store(CMailStores::kProcess).Files().Invalidate();
        while (auto left = flow.Store(CMailStores::kProcess).GetFirst())
            flow.Store(CMailStores::kProcess).RemoveByName(left->GetName());
    }
}

}  // namespace
