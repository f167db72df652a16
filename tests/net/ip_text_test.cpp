/*
 * Checks the text helpers for IP addresses: parsing dotted IPv4 into a network-order value,
 * reversing dotted labels, spelling IPv6 as single hexadecimal digits, and recognising private and
 * loopback ranges. The same table drives IsIPAddress and ParseIPAddress, so the two have to agree
 * on what counts as an address.
 */
#include "foundation/text/binstr.h"
#include "net/ip_text.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

// The prefix is there to show that ReverseDotted appends to its output and does not replace it.
std::string Reversed(const char* text)
{
    CStr in(text);
    CStr out("x:");
    ReverseDotted(in, out);
    return std::string(out.data, out.length);
}

TEST(IPText, ParseGivesTheValueInNetworkByteOrder)
{
    uint32_t value = 0;
    ASSERT_EQ(ParseIPAddress("10.1.2.3", &value), 1);
    unsigned char bytes[4];
    // Looking at the bytes in memory makes the check independent of the host's own byte order.
    std::memcpy(bytes, &value, 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 3);

    // The shorter and numeric forms of inet_addr are addresses too.
    ASSERT_EQ(ParseIPAddress("127.1", &value), 1);
    // In the short form the last part fills the remaining three bytes, so 127.1 is 127.0.0.1.
    EXPECT_EQ(value, htonl(0x7F000001));
    ASSERT_EQ(ParseIPAddress("0x0A.010.0.1", &value), 1);
    // A leading 0x means hexadecimal and a leading 0 octal, so 010 is 8 here and the second byte
    // becomes 08.
    EXPECT_EQ(value, htonl(0x0A080001));
}

TEST(IPText, RecognisesOnlyAddressesOtherThanTheNoneValue)
{
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"", 0},
        {"10.1.2.3", 1},
        {"0.0.0.0", 1},
        {"255.255.255.254", 1},
        {"255.255.255.255", 0},  // equals INADDR_NONE
        {"mail.example.org", 0},
        {"1.2.3.256", 0},
        {"1.2.3.4.5", 0},
        {"::1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsIPAddress(CStr(c.text)), c.expected) << c.text;
        uint32_t value = 0;
        EXPECT_EQ(ParseIPAddress(c.text, &value), c.expected) << c.text;
        if (!c.expected) {
            EXPECT_EQ(value, INADDR_NONE) << c.text;
        }
    }
    EXPECT_EQ(IsIPAddress(CStr()), 0);
    EXPECT_EQ(ParseIPAddress(nullptr, nullptr), 0);
}

TEST(IPText, ReverseDottedAppendsTheLabelsBackwards)
{
    EXPECT_EQ(Reversed("1.2.3.4"), "x:4.3.2.1");
    EXPECT_EQ(Reversed("localhost"), "x:localhost");
    EXPECT_EQ(Reversed("mail.example.org"), "x:org.example.mail");
    EXPECT_EQ(Reversed("a..b"), "x:b..a");
    EXPECT_EQ(Reversed(""), "x:");
}

TEST(IPText, IPv6NibblesAreEveryHexadecimalDigitInOrder)
{
    std::string out = "kept";
    EXPECT_TRUE(IPv6NibbleText("2001:DB8::c0a8:1", out));
    // The result replaces the old content. Sixteen bytes give 32 lower-case digits; the :: stands
    // for four zero groups here, and the digits keep their order.
    EXPECT_EQ(out, "2.0.0.1.0.d.b.8.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.c.0.a.8.0.0.0.1");
    EXPECT_TRUE(IPv6NibbleText("::ffff:1.2.3.4", out));
    EXPECT_EQ(out, "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.f.f.f.f.0.1.0.2.0.3.0.4");
    for (const char* text : {"1.2.3.4", "2001:db8::1::2", "", "fe80::1%eth0"}) {
        // A failure must leave the output as it was, so it is refilled before each text. A plain
        // IPv4 address, a second :: and a zone suffix are all refused.
        out = "kept";
        EXPECT_FALSE(IPv6NibbleText(text, out)) << text;
        EXPECT_EQ(out, "kept") << text;
    }
    EXPECT_FALSE(IPv6NibbleText(nullptr, out));
}

TEST(IPText, Private172RangeIsSixteenToThirtyOne)
{
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"172.15.0.1", 0},      {"172.16.0.1", 1}, {"172.31.255.255", 1},
        {"172.32.0.1", 0},      {"10.16.0.1", 0},  {"1172.16.0.1", 0},
        {"172.", 0},            {nullptr, 0},
    };
    // Only a second octet from 16 to 31 counts, and 172 must be the whole first octet: 1172.16.0.1
    // fails.
    for (const Case& c : cases)
        EXPECT_EQ(IsPrivate172Address(c.text), c.expected) << (c.text ? c.text : "(null)");
}

}  // namespace

TEST(IPText, LoopbackAddresses)
{
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_EQ(IsLoopbackIPText(address), 1) << address;
    // The whole text must be an address, so a trailing x spoils it, and the name localhost is not
    // resolved.
    for (const char* address : {"10.0.0.1", "128.0.0.1", "::2", "", "Unknown", "127.0.0.1x", "localhost"})
        EXPECT_EQ(IsLoopbackIPText(address), 0) << address;
    EXPECT_EQ(IsLoopbackIPText(nullptr), 0);
}
