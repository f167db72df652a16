// Forwarding kept messages to an address: which address counts, the copy
// that goes into the Queue store and the kept message that stays.
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/local_domains.h"
#include "message/store_email.h"
#include "smtp/relay/relay_results_forward.h"
#include "storage/email_store.h"

#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

// Checks forwarding against two real stores in a temporary folder. The fixture fills one store
// with the messages m1 and m2, and ForwardStoredEmails hands its copies to a processor whose
// Submit puts them into the other store. The test then drains that second store through Queued and
// compares name, recipient, sender and subject. Because draining deletes what it reads, each
// comparison covers only the copies made since the one before.
class CopyingProcessor : public CEmailProcessOwner {
public:
    CLocalDomains domains;
    CSZList admins;
    // Not owned; it must be set before Submit is called with copy true, which dereferences it.
    CEmailStore* queue = nullptr;

    CLocalDomains* GetLocalDomains() override { return &domains; }
    const char* GetPrimaryDomain() override { return "local.test"; }
    CSZList* GetAdminAddresses() override { return &admins; }
    int Submit(CEmailStore* store, CEmail& email, bool copy) override
    {
        // Taken as a string of its own, since the UID is changed below and must be put back
        // afterwards.
        const std::string name = email.GetName();
        email.SetUID((name + "-copy").c_str());
        // Add reports success as 0, so this turns it into 1 for a queued message; without copy
        // nothing is stored and the result is 0.
        const int added = copy && queue->Add(&email) == 0;
        email.SetUID(name.c_str());
        return added;
    }
};

class RelayForwardTest : public ::testing::Test {
protected:
    RelayForwardTest()
    {
        sent.Open("sent", folder.Path("sent").c_str(), false, -1);
        queue.Open("queue", folder.Path("queue").c_str(), false, -1);
        processor.queue = &queue;
        for (const char* name : {"m1", "m2"}) {
            CStoreEmail email;
            AttachRaw(email, std::string("From: <ann@origin.test>\r\nSubject: report ") + name + "\r\n\r\nbody\r\n");
            email.SetUID(name);
            email.SetContentWrite(1);
            email.SetSender("ann@origin.test");
            email.envelope.AddRecipient("bob@x.test");
            email.results.emplace_back("bob@x.test", nullptr, kRecipientDelivered);
            EXPECT_EQ(sent.Add(&email), 0);
        }
    }

    // "name:recipient:sender:subject" of each queued copy, in name order.
    std::vector<std::string> Queued()
    {
        std::vector<std::string> out;
        queue.Files().Invalidate();
        for (auto email = queue.GetFirst(); email; email = queue.GetNext()) {
            const CEmailAddress* sender = email->envelope.GetSender();
            out.push_back(std::string(email->GetName()) + ":" + email->envelope.GetRecipient(0) + ":" +
                          (sender && sender->GetAddress() ? sender->GetAddress() : "") + ":" +
                          (email->subjectField.Get() ? email->subjectField.Get() : ""));
            // Emptying the store as it is read keeps these copies out of the next call's result.
            queue.Delete(email.get());
        }
        // Sorted so that the expectations do not depend on the order in which the store yields its
        // files.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared first, so it exists before the stores open paths in it and is destroyed after them.
    TempFolder folder;
    CEmailStore sent;
    CEmailStore queue;
    CopyingProcessor processor;
};

TEST_F(RelayForwardTest, TheAddressRules)
{
    // Starts at -1, a value no expectation accepts, so a call that left it unset would fail.
    int32_t count = -1;
    // The carriage return, the blank line and the spaces around m2 do no harm, and the unknown
    // name is passed over without an error: four lines, two copies.
    EXPECT_EQ(ForwardStoredEmails(sent, "m1\r\n\n m2 \nmissing\n", "keep@archive.test", &processor, &count),
              kRelayForwardOk);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"m1-copy:keep@archive.test:ann@origin.test:Fwd: report m1",
                                                  "m2-copy:keep@archive.test:ann@origin.test:Fwd: report m2"}));

    // The count still holds 2 here, so the 0 expected next also shows that each call sets it
    // afresh.
    EXPECT_EQ(ForwardStoredEmails(sent, "m1", "a@b.c", &processor, &count), kRelayForwardOk);
    EXPECT_EQ(count, 0) << "an address of five characters forwards nothing";
    EXPECT_EQ(ForwardStoredEmails(sent, "m1", "", &processor, &count), kRelayForwardOk);
    EXPECT_EQ(count, 0) << "no address and no administrator";

    processor.admins.AddCopy("admin@local.test");
    EXPECT_EQ(ForwardStoredEmails(sent, "m1", "", &processor, &count), kRelayForwardOk);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Queued(), std::vector<std::string>{"m1-copy:admin@local.test:admin@local.test:Fwd: report m1"});

    // A line break inside the address refuses the whole call, resetting the count from 1 to 0 and
    // queuing nothing.
    EXPECT_EQ(ForwardStoredEmails(sent, "m1", "x@y.test>\r\nDATA", &processor, &count), kRelayForwardBadAddress);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(Queued().empty());

    // The kept messages stay as they were.
    auto kept = sent.FindByName("m1");
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->subjectField.Get(), "report m1");
    EXPECT_STREQ(kept->envelope.GetRecipient(0), "bob@x.test");
}

}  // namespace
