/*
 * Feeds User-Agent headers to CClientInfo::Parse and compares the browser, device, system and
 * mobile values it derives. The first test walks a table with a new object per header; the second
 * checks a fresh object and one that is parsed again with a missing header, which must drop what
 * the earlier header left behind.
 */
#include "net/client_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One header with the values expected from it. For browser, device and os, -1 means nothing was
// recognised; mobile is 0 or 1.
struct Case {
    const char* userAgent;
    // Every row that names AppleWebKit expects 2, including the Symbian one that has no Safari in
    // it, while a header that starts with Safari expects 5. Firefox counts as 1 as a piece inside
    // the parentheses but gives -1 after the Gecko version.
    int browser;
    // Desktop headers give -1. Five quite different phone headers share the value 5, from
    // SonyEricsson to the bare UP.Browser one.
    int device;
    // The iPhone row shares its value with the Macintosh row, and the Android row with desktop
    // Linux. Windows CE has a value apart from Windows NT.
    int os;
    int mobile;
};

// Real User-Agent headers as clients send them.
const Case kCases[] = {
    {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", 0, -1, 0, 0},
    {"Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)", 6, -1, 4, 1},
    // Chrome and Edge: the browser names follow a version text and are not seen.
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Safari/537.36",
     2, -1, 0, 0},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.0 Safari/605.1.15",
     2, -1, 2, 0},
    {"Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0", -1, -1, 1, 0},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:102.0) Gecko/20100101 Thunderbird/102.8.0", 8, -1, 0, 0},
    {"Mozilla/5.0 (X11; Linux x86_64; rv:60.0) Gecko/20100101 Thunderbird/60.9.1 Lightning/6.2.9.1", 7, -1, 1,
     0},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/16.0 Mobile/15E148 Safari/604.1",
     2, 2, 2, 1},
    {"Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/116.0.0.0 Mobile Safari/537.36",
     2, 7, 1, 1},
    {"Mozilla/5.0 (SymbianOS/9.4; Series60/5.0 NokiaN97-1/12.0.024; Profile/MIDP-2.1 "
     "Configuration/CLDC-1.1; en-us) AppleWebKit/525 (KHTML, like Gecko) BrowserNG/7.1.18124",
     2, -1, 3, 1},
    {"Nokia6300/2.0 (05.00) Profile/MIDP-2.0 Configuration/CLDC-1.1", -1, 4, -1, 1},
    {"BlackBerry9700/5.0.0.351 Profile/MIDP-2.1 Configuration/CLDC-1.1 VendorID/123", -1, 3, -1, 1},
    {"SonyEricssonK750i/R1AA Browser/SEMC-Browser/4.2 Profile/MIDP-2.0 Configuration/CLDC-1.1", -1, 5, -1,
     1},
    {"SAMSUNG-SGH-A867/A867UCHJ3 SHP/VPP/R5 NetFront/35 SMM-MMS/1.2.0 profile/MIDP-2.0", -1, 5, -1, 1},
    {"LG-CU920/V1.0p Obigo/Q05A Profile/MIDP-2.0 Configuration/CLDC-1.1", -1, 5, -1, 1},
    {"SIE-S65/25 UP.Browser/7.0.0.1.c.3 (GUI) MMP/2.0 Profile/MIDP-2.0", -1, 5, -1, 1},
    {"UP.Browser/6.2.3.3.c.1.101 (GUI) MMP/2.0", 4, 5, -1, 1},
    {"Vodafone/1.0/V802SE/SEJ001 Browser/SEMC-Browser/4.1", -1, -1, -1, 1},
    // A Mozilla piece after a mobile one takes the mobile flag back.
    {"Nokia6300/2.0 (Mozilla compatible)", -1, 4, -1, 0},
    {"Safari/8536.25 CFNetwork/609.1.4 Darwin/13.0.0", 5, -1, -1, 0},
    {"Mozilla/5.0 (Windows NT 6.1; Firefox)", 1, -1, 0, 0},
    // Names are matched with their case and only at the start of a piece.
    {"Mozilla/5.0 (windows nt 10.0; linux)", -1, -1, -1, 0},
    {"curl/8.5.0", -1, -1, -1, 0},
    {"();;( )", -1, -1, -1, 0},
};

}  // namespace

TEST(ClientInfo, ClassifiesRealUserAgents)
{
    for (const Case& c : kCases) {
        CClientInfo info;
        info.Parse(c.userAgent);
        // parsed tells that Parse has run, not that it recognised something: it is 1 for the curl
        // header too, where the other values stay unknown.
        EXPECT_EQ(info.parsed, 1) << c.userAgent;
        // Comparing by length shows that the whole header is kept.
        EXPECT_EQ(std::string(info.userAgent.data, info.userAgent.length), c.userAgent);
        EXPECT_EQ(info.browser, c.browser) << c.userAgent;
        EXPECT_EQ(info.device, c.device) << c.userAgent;
        EXPECT_EQ(info.os, c.os) << c.userAgent;
        EXPECT_EQ(info.mobile, c.mobile) << c.userAgent;
    }
}

TEST(ClientInfo, MissingHeaderLeavesEverythingUnknown)
{
    CClientInfo fresh;
    EXPECT_EQ(fresh.parsed, 0);
    EXPECT_EQ(fresh.userAgent.length, 0);
    EXPECT_EQ(fresh.mobile, 0);

    // The cast gives both list elements the type const char*; a bare nullptr next to a string
    // literal would not let the compiler deduce the list's type.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        CClientInfo info;
        // Fills the object from a phone header first, so the checks below fail if the second Parse
        // returns early without resetting the fields.
        info.Parse("Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15");
        info.Parse(value);
        EXPECT_EQ(info.parsed, 1);
        EXPECT_EQ(info.userAgent.length, 0);
        EXPECT_EQ(info.browser, -1);
        EXPECT_EQ(info.device, -1);
        EXPECT_EQ(info.os, -1);
        EXPECT_EQ(info.mobile, 0);
    }
}
