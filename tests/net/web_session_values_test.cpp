// The named values of a web session: set, replaced and read back without
// regard to the case of their names, as text and as numbers.
#include "net/http_web_session.h"

#include <gtest/gtest.h>

#include <string>

TEST(WebSessionValues, SetReplacesAndNumbersReadBackAsWritten)
{
    CWebSession session;
    EXPECT_TRUE(session.javascript);
    EXPECT_EQ(session.clockOffset, 0);
    EXPECT_EQ(session.GetValue("vrfycode"), nullptr);
    EXPECT_EQ(session.GetValueInt("vrfycode"), 0);

    session.SetValue("VrfyCode", "ab12cd");
    session.SetValue("vrfycode", "xy34zw");
    ASSERT_NE(session.GetValue("VRFYCODE"), nullptr);
    EXPECT_STREQ(session.GetValue("VRFYCODE"), "xy34zw");
    session.SetValue("empty", nullptr);
    ASSERT_NE(session.GetValue("empty"), nullptr);
    EXPECT_STREQ(session.GetValue("empty"), "");

    const struct {
        const char* text;
        int64_t number;
    } texts[] = {{"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"99999999999", 99999999999}};
    for (const auto& t : texts) {
        session.SetValue("n", t.text);
        EXPECT_EQ(session.GetValueInt("N"), t.number) << t.text;
    }
    for (const int64_t n : {int64_t{0}, int64_t{-1}, int64_t{1} << 40}) {
        session.SetValueInt("count", n);
        EXPECT_EQ(session.GetValue("count"), std::to_string(n));
        EXPECT_EQ(session.GetValueInt("count"), n);
    }
}
