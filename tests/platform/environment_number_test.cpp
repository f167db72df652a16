// The whole numbers read from the environment: a positive number the
// variable begins with, else the fallback.
#include "platform/environment_number.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(EnvironmentNumber, APositiveLeadingNumberOrTheFallback)
{
    const char* const name = "QUARN_ENVIRONMENT_NUMBER_TEST";
    struct Case {
        const char* text;  // null: unset
        int32_t expected;
    };
    const Case cases[] = {
        {nullptr, 30}, {"", 30}, {"12", 12}, {"1", 1}, {"0", 30}, {"-3", 30},
        {"abc", 30}, {"7s", 7}, {"99999999999", 30},
    };
    for (const Case& c : cases) {
        if (c.text)
            setenv(name, c.text, 1);
        else
            unsetenv(name);
        EXPECT_EQ(PositiveEnvironmentNumber(name, 30), c.expected) << (c.text ? c.text : "(unset)");
    }
    unsetenv(name);
}
