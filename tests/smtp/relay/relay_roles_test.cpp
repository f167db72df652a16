// What the mail server application finds of the relay through the roles it
// declares: its own multiplexer, polled with the Queue store's watch beside
// it, so that a message queued wakes the main loop's wait.
#include "host/loop_waiter.h"
#include "mailcore/app/multiplexer_owner.h"
#include "tests/smtp/relay_fixture.h"

#include <poll.h>

namespace {

using RelayRolesTest = RelayFixture;

TEST_F(RelayRolesTest, AMessageQueuedWakesTheWaitBesideTheRelaysMultiplexer)
{
    Configure("");
    CMultiplexerOwner* owner = relay->MultiplexerOwner();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->Multiplexers(), std::vector<CMultiplexer*>{relay.get()});
    CLoopWaiter* waiter = owner->LoopWaiter();
    ASSERT_NE(waiter, nullptr);
    // The sessions' first look at the empty queue makes its watch.
    ASSERT_TRUE(Drain());
    const int handle = waiter->WaitHandle();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(waiter->OnHandleReady(), 0) << "nothing queued yet";

    Queue("woken", OutgoingMessage("Wake", "Body"), "ann@local.test", {"bob@far.test"});
    pollfd ready{handle, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the queued message left the wait asleep";
    EXPECT_EQ(waiter->OnHandleReady(), 1);
}

}  // namespace
