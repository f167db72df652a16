// The stores the administration's store verbs reach through the relay: its
// Error and Sent stores, found by their short names with the relay's store role as their
// owner, and none of the stores it only moves messages through.
#include "mailcore/stores/store_command.h"
#include "tests/smtp/relay_fixture.h"

namespace {

using RelayStoreOwnerTest = RelayFixture;

TEST_F(RelayStoreOwnerTest, TheStoreVerbsFindTheErrorAndSentStoresThroughTheRelay)
{
    Configure("");
    // Kind 1 is the Sent store, any other kind the Error store.
    const struct {
        int32_t kind;
        CMailStores::Role role;
    } kinds[] = {{1, CMailStores::kSent}, {0, CMailStores::kError}, {2, CMailStores::kError},
                 {-1, CMailStores::kError}};
    for (const auto& each : kinds)
        EXPECT_EQ(relay->GetStore(each.kind), &Store(each.role)) << each.kind;

    CStoreCommand command;
    command.owners = {relay->StoreOwner()};
    for (CMailStores::Role role : {CMailStores::kError, CMailStores::kSent}) {
        CStoreOwner* owner = nullptr;
        const std::string name = Store(role).GetHeaderName();
        EXPECT_EQ(command.FindComponentStore(name.c_str(), &owner), &Store(role)) << name;
        EXPECT_EQ(owner, relay->StoreOwner()) << name;
    }
    for (CMailStores::Role role : {CMailStores::kQueue, CMailStores::kOut, CMailStores::kRetry}) {
        const std::string name = Store(role).GetHeaderName();
        EXPECT_EQ(command.FindComponentStore(name.c_str(), nullptr), nullptr) << name;
    }
}

}  // namespace
