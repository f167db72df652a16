// The precedence of spam findings and the conversions to action codes.
#include "spam/spam_verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row per verdict: whether actions -1 to 6 may still change it, one
// character each ('1' applies).
struct ShouldApplyRow {
    uint32_t flags;
    // The character at index action + 1 belongs to that action, so the first one stands for -1.
    // The values -1 and 6 lie outside the known actions and never apply.
    const char* applies;  // actions -1, 0, weight, mark, block, delete, allow, 6
};

// An action applies only if it is stronger than the strongest flag already set. For kSpamMarked,
// "00001110" refuses weight and mark again but lets block, delete and allow through. Allowing
// overrides every other verdict, and after it nothing applies.
constexpr ShouldApplyRow kShouldApplyRows[] = {
    {0, "00111111"},
    {kSpamAllowed, "00000000"},
    {kSpamAllowed | kSpamDeleted, "00000000"},
    {kSpamMarked, "00001110"},
    {kSpamBlocked, "00000110"},
    {kSpamMarked | kSpamBlocked, "00000110"},
    {kSpamDeleted, "00000010"},
    {kSpamBlocked | kSpamDeleted, "00000010"},
    {kSpamMarked | kSpamBlocked | kSpamDeleted, "00000010"},
};

TEST(SpamVerdict, ShouldApplyOverEveryVerdictAndAction)
{
    for (const ShouldApplyRow& row : kShouldApplyRows) {
        std::string got;
        for (int32_t action = -1; action <= 6; ++action)
            got += SpamShouldApply(action, row.flags) ? '1' : '0';
        EXPECT_EQ(got, row.applies) << "flags 0x" << std::hex << row.flags;
    }
}

TEST(SpamVerdict, EachActionSetsOnlyItsOwnFlag)
{
    const struct {
        int32_t action;
        uint32_t flag;
    } cases[] = {{-1, 0},
                 {kSpamActionNone, 0},
                 {kSpamActionWeight, 0},
                 {kSpamActionMark, kSpamMarked},
                 {kSpamActionBlock, kSpamBlocked},
                 {kSpamActionDelete, kSpamDeleted},
                 {kSpamActionAllow, kSpamAllowed},
                 {6, 0}};
    for (const auto& c : cases) {
        // Starting from a bit that belongs to no action shows that the function adds its flag and
        // keeps what was set before.
        uint32_t flags = 0x100;
        SetSpamVerdictFlag(c.action, flags);
        EXPECT_EQ(flags, 0x100 | c.flag) << "action " << c.action;
    }
}

TEST(SpamVerdict, CheckResultsBecomeActions)
{
    // A result that is none of the named codes, such as 3, 32 or -1, becomes no action and not the
    // nearest one.
    const struct {
        int result;
        int32_t action;
    } cases[] = {{kSpamCheckNoMatch, kSpamActionNone},  {kSpamCheckAllowed, kSpamActionAllow},
                 {kSpamCheckWeighted, kSpamActionWeight}, {kSpamCheckMarked, kSpamActionMark},
                 {kSpamCheckBlocked, kSpamActionBlock},   {kSpamCheckDeleted, kSpamActionDelete},
                 {3, kSpamActionNone},                    {32, kSpamActionNone},
                 {-1, kSpamActionNone}};
    for (const auto& c : cases)
        EXPECT_EQ(SpamActionFromCheckResult(c.result), c.action) << "result " << c.result;
}

TEST(SpamVerdict, ActionNamesAreReadByTheirStartCaseSensitively)
{
    // Only the start has to fit, so "marked" reads as mark and "del" is enough for delete, while
    // "de" is too short. A leading space or a capital letter spoils the match, and null is
    // accepted as no action.
    const struct {
        const char* name;
        int32_t action;
    } cases[] = {{"allow", kSpamActionAllow},   {"weight", kSpamActionWeight},
                 {"mark", kSpamActionMark},     {"marked", kSpamActionMark},
                 {"block", kSpamActionBlock},   {"blocked", kSpamActionBlock},
                 {"del", kSpamActionDelete},    {"deleted", kSpamActionDelete},
                 {"Allow", kSpamActionNone},    {"DELETE", kSpamActionNone},
                 {"allo", kSpamActionNone},     {"de", kSpamActionNone},
                 {" mark", kSpamActionNone},    {"", kSpamActionNone},
                 {"none", kSpamActionNone},     {nullptr, kSpamActionNone}};
    for (const auto& c : cases)
        EXPECT_EQ(SpamActionFromName(c.name), c.action) << (c.name ? c.name : "(null)");
}

} // namespace
