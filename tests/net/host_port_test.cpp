/*
 * Checks how CHostPort tracks changes to an endpoint's host, port, ssl setting and bind address.
 * Set() answers whether this call changed a value, while the changed flag, once raised, stays up
 * until ClearChanged(). The tests therefore clear the flag before a step whose effect on it they
 * want to see alone.
 */
#include "net/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostPort, NewSettingIsEmpty)
{
    CHostPort endpoint;
    EXPECT_EQ(endpoint.host.length, 0);
    EXPECT_EQ(endpoint.port, -1);
    EXPECT_EQ(endpoint.ssl, 0);
    EXPECT_EQ(endpoint.changed, 0);
    EXPECT_EQ(endpoint.bindAddress.length, 0);

    // Values given to the constructor count as a change, unlike the empty setting above with its
    // port of -1.
    CHostPort given("mx.example.org", 25, 1);
    EXPECT_STREQ(given.host.data, "mx.example.org");
    EXPECT_EQ(given.port, 25);
    EXPECT_EQ(given.ssl, 1);
    EXPECT_EQ(given.changed, 1);
}

TEST(HostPort, SetReportsOnlyRealChangesAndKeepsTheFlag)
{
    CHostPort endpoint;
    EXPECT_EQ(endpoint.Set("mx.example.org", 25, 0), 1);
    EXPECT_EQ(endpoint.changed, 1);
    endpoint.ClearChanged();
    EXPECT_EQ(endpoint.Set("mx.example.org", 25, 0), 0);
    EXPECT_EQ(endpoint.changed, 0);

    // The rows build on each other: each differs from the values before it in one field, so their
    // order matters.
    struct Case {
        const char* host;
        int32_t port;
        int ssl;
    } changes[] = {
        {"MX.example.org", 25, 0},  // letter case counts
        {"MX.example.org", 587, 0},
        {"MX.example.org", 587, 1},
    };
    for (const Case& c : changes) {
        endpoint.ClearChanged();
        EXPECT_EQ(endpoint.Set(c.host, c.port, c.ssl), 1) << c.host << ":" << c.port;
        EXPECT_EQ(endpoint.changed, 1);
        // A later call without a change keeps the raised flag.
        EXPECT_EQ(endpoint.Set(c.host, c.port, c.ssl), 0);
        EXPECT_EQ(endpoint.changed, 1);
    }
}

TEST(HostPort, EmptyAndNullHosts)
{
    CHostPort fresh;
    // A null host on a new setting changes nothing; an empty text is the
    // first value the setting is given.
    EXPECT_EQ(fresh.Set(nullptr, -1, 0), 0);
    EXPECT_EQ(fresh.changed, 0);
    EXPECT_EQ(fresh.Set("", -1, 0), 1);
    EXPECT_EQ(fresh.Set("", -1, 0), 0);

    CHostPort named("smtp.example.org", 25, 0);
    named.ClearChanged();
    // Null empties a host that was set, which is a change; on the host that is now empty, the same
    // call no longer is.
    EXPECT_EQ(named.Set(nullptr, 25, 0), 1);
    EXPECT_EQ(named.host.length, 0);
    EXPECT_EQ(named.Set(nullptr, 25, 0), 0);
}

TEST(HostPort, BindAddressAnswersTheStickyFlag)
{
    CHostPort endpoint;
    EXPECT_EQ(endpoint.SetBindAddress("192.0.2.7"), 1);
    endpoint.ClearChanged();
    EXPECT_EQ(endpoint.SetBindAddress("192.0.2.7"), 0);
    EXPECT_EQ(endpoint.Set("relay.example.org", 25, 0), 1);
    // Unchanged address, but an earlier setter raised the flag.
    EXPECT_EQ(endpoint.SetBindAddress("192.0.2.7"), 1);

    endpoint.ClearChanged();
    // Null clears the bind address, and since the flag was just lowered, the 1 comes from this
    // call.
    EXPECT_EQ(endpoint.SetBindAddress(nullptr), 1);
    EXPECT_EQ(endpoint.bindAddress.length, 0);
}

TEST(HostPort, SetFromCopiesAnotherEndpoint)
{
    CHostPort source("imap.example.org", 993, 1);
    source.SetBindAddress("198.51.100.4");

    CHostPort target;
    EXPECT_EQ(target.SetFrom(source), 1);
    EXPECT_STREQ(target.host.data, "imap.example.org");
    EXPECT_EQ(target.port, 993);
    EXPECT_EQ(target.ssl, 1);
    EXPECT_STREQ(target.bindAddress.data, "198.51.100.4");

    target.ClearChanged();
    // Copying equal values again reports nothing, so a repeated SetFrom() does not look like a new
    // setting.
    EXPECT_EQ(target.SetFrom(source), 0);

    // A source that never had a bind address counts as an empty one.
    CHostPort plain("imap.example.org", 993, 1);
    CHostPort copy;
    // Gives the target an empty text where the source has had no bind address set at all; the
    // second copy must not see a difference between them.
    copy.SetBindAddress("");
    copy.SetFrom(plain);
    copy.ClearChanged();
    EXPECT_EQ(copy.SetFrom(plain), 0);
}

}  // namespace
