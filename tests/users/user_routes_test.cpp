/*
 * Checks the route table behind db.Routes(): how the flag bits of a route decide which queries see
 * it, how bits are cleared, and when old routes are pruned. The first test adds four routes with
 * different bits and then clears them step by step, so each check depends on the calls before it.
 * The second moves time forward by a replaced clock and by the time passed to PruneRoutesPeriodic.
 */
#include "tests/users/user_db_fixture.h"
#include "users/users_result.h"

namespace {

// The time PruneClock hands to the database; it stays 0 until the prune test sets it.
time_t pruneClockNow = 0;
time_t PruneClock()
{
    return pruneClockNow;
}

}  // namespace

TEST_F(UserDbTest, RouteMarksAreQueriedAndCleared)
{
    // The outbound-recipient list: routes from no sender marked 257.
    ASSERT_EQ(db.Routes().AddRoute(true, "", "Far@Away.example", 1, 257), kUsersOk);
    ASSERT_EQ(db.Routes().AddRoute(false, "me@here.example", "pal@away.example", 1, 1), kUsersOk);
    ASSERT_EQ(db.Routes().AddRoute(false, "spam@else.example", "me@here.example", 1, 258), kUsersOk);
    ASSERT_EQ(db.Routes().AddRoute(false, "x@else.example", "y@away.example", 1, 256), kUsersOk);

    // HasRoute looks for bit 256: 257, 258 and 256 hold it, but the route marked 1 does not. A
    // null sender or recipient matches any, case is ignored, and the SQL fragment is compared as
    // plain text and matches nothing.
    struct Has {
        const char* sender;
        const char* recipient;
        bool has;
    } has[] = {
        {"", "far@away.example", true},
        {nullptr, "FAR@away.example", true},
        {"me@here.example", "pal@away.example", false},
        {"spam@else.example", "me@here.example", true},
        {"spam@else.example", nullptr, true},
        {"me@here.example", nullptr, false},
        {"x@else.example", "y@away.example", true},
        {"' OR 1=1 --", nullptr, false},
    };
    for (const Has& h : has)
        EXPECT_EQ(db.Routes().HasRoute(h.sender, h.recipient), h.has)
            << (h.sender ? h.sender : "null") << " " << h.recipient;

    EXPECT_TRUE(db.Routes().RouteExistsForAddress("FAR@away.example"));
    EXPECT_TRUE(db.Routes().RouteExistsForAddress("pal@away.example"));
    EXPECT_FALSE(db.Routes().RouteExistsForAddress("me@here.example"));
    EXPECT_FALSE(db.Routes().RouteExistsForAddress("y@away.example"));

    std::vector<std::string> senders, recipients;
    ASSERT_EQ(db.Routes().GetRouteAddresses(nullptr, &recipients), kUsersOk);
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ(recipients, (std::vector<std::string>{"far@away.example", "me@here.example", "y@away.example"}));
    ASSERT_EQ(db.Routes().GetRouteAddresses(&senders, nullptr), kUsersOk);
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{CUserRoutes::kExternalPlaceholder, "spam@else.example",
                                                 "x@else.example"}));
    EXPECT_EQ(db.Routes().GetRouteAddresses(nullptr, nullptr), kUsersBadArgument);

    // Taking an address off the list: every sender, mark 256 cleared.
    ASSERT_EQ(db.Routes().ClearRouteFlags("*", "far@away.example", 256), kUsersOk);
    EXPECT_FALSE(db.Routes().HasRoute(nullptr, "far@away.example"));
    EXPECT_TRUE(db.Routes().RouteExistsForAddress("far@away.example"));  // flags 1 remain
    EXPECT_EQ(Scalar("SELECT nRFlags FROM tabRouteStats JOIN tabEA ON uidEA=idRTo WHERE "
                     "szEAEmail='far@away.example';"),
              "1");
    // 0x300 covers bits 256 and 512, so 258 becomes 2 and the route stays without its mark.
    ASSERT_EQ(db.Routes().ClearRouteFlags("spam@else.example", "*", 0x300), kUsersOk);
    EXPECT_FALSE(db.Routes().HasRoute("spam@else.example", nullptr));
    EXPECT_EQ(db.Routes().ClearRouteFlags("*", "*", 256), kUsersDatabaseError);
    EXPECT_EQ(db.Routes().ClearRouteFlags("", "", 256), kUsersOk);
    recipients.clear();
    ASSERT_EQ(db.Routes().GetRouteAddresses(nullptr, &recipients), kUsersOk);
    EXPECT_EQ(recipients, (std::vector<std::string>{"y@away.example"}));
    ASSERT_EQ(db.Routes().ClearRouteFlags("x@else.example", "y@away.example", 256), kUsersOk);
    EXPECT_EQ(db.Routes().GetRouteAddresses(nullptr, &recipients), kUsersNotFound);
}

TEST_F(UserDbTest, PeriodicPruneIsDueAfterFiftyExpiredRoutesAndDropsUnusedAddresses)
{
    db.SetClock(PruneClock);
    // 60 routes are above the fifty that make a prune due and below the 100 one call deletes, so a
    // single PruneRoutes clears them.
    for (int i = 0; i < 60; i++)
        db.Routes().AddRoute(false, ("s" + std::to_string(i) + "@far.example").c_str(), "in@here.example", 1, 2);
    db.Routes().AddRoute(false, "out@here.example", "far@far.example", 1, 1);
    db.Unlock();
    int64_t now = static_cast<int64_t>(time(nullptr));
    EXPECT_EQ(db.Routes().PruneRoutesPeriodic(now), 0);  // nothing expired yet
    EXPECT_EQ(db.Routes().PruneRoutesPeriodic(now + 31 * 86400), 1);
    EXPECT_EQ(db.Routes().PruneRoutesPeriodic(now + 31 * 86400 + 10), 0);  // checked too soon after the last check

    pruneClockNow = now + 31 * 86400;
    ASSERT_EQ(db.Routes().PruneRoutes(nullptr), kUsersOk);
    db.Unlock();
    // Inbound routes go, 100 at most per call; the outbound one never expires
    // by default. Addresses nothing refers to any longer are deleted.
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabRouteStats;"), "1");
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabEA WHERE szEAEmail LIKE 's%@far.example';"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabEA WHERE nEARefs=0;"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabEA;"), "2");
    // With every route gone the next prune finds nothing to delete.
    EXPECT_EQ(db.Routes().PruneRoutes(nullptr), kUsersOk);
}
