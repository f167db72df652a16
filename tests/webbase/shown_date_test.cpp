// The one form of a moment in the web interface: a time element whose
// attribute is UTC and whose text is the server's local time.
#include "webbase/shown_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Runs body with the process's zone set to zone, then puts the zone back.
template <typename Body>
void InZone(const char* zone, Body body)
{
    const char* was = std::getenv("TZ");
    const std::string kept = was ? was : "";
    setenv("TZ", zone, 1);
    tzset();
    body();
    if (was)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::string Shown(int64_t time)
{
    CStr out;
    AppendShownDate(out, time);
    return std::string(out.data ? out.data : "", static_cast<size_t>(out.length));
}

}  // namespace

TEST(ShownDate, AMomentIsItsUTCStampAndTheLocalText)
{
    InZone("UTC0", [] {
        EXPECT_EQ(Shown(1797328800), "<time datetime=\"2026-12-15T10:00:00Z\">Dec 15, 2026, 10:00</time>");
        EXPECT_EQ(Shown(1767225599), "<time datetime=\"2025-12-31T23:59:59Z\">Dec 31, 2025, 23:59</time>");
        EXPECT_EQ(Shown(1000), "<time datetime=\"1970-01-01T00:16:40Z\">Jan 1, 1970, 00:16</time>");
        EXPECT_EQ(Shown(0), "");
        EXPECT_EQ(Shown(-5), "");
    });
    // The text is local time; the stamp stays UTC.
    InZone("XST-9", [] {
        EXPECT_EQ(Shown(1797328800), "<time datetime=\"2026-12-15T10:00:00Z\">Dec 15, 2026, 19:00</time>");
    });
}
