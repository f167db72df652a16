/*
 * Translates between actions, verdict flags, check results and configured names, keeping no state.
 * SetSpamVerdictFlag checks no precedence and clears no weaker flag; whether a finding may count
 * is for SpamShouldApply to say.
 */
#include "spam/spam_verdict.h"

#include <cstring>

bool SpamShouldApply(int32_t action, uint32_t flags)
{
    if (action <= kSpamActionNone)
        return false;
    if (flags & kSpamAllowed)
        return false;
    // Tested before the delete flag, so that allow still overrides a deletion.
    if (action == kSpamActionAllow)
        return true;
    if (flags & kSpamDeleted)
        return false;
    // The stronger flag must be tested first: a message marked and then blocked holds 0xC, and
    // testing the mark first would let a second block apply.
    if (flags & kSpamBlocked)
        return action == kSpamActionDelete;
    if (flags & kSpamMarked)
        return action == kSpamActionBlock || action == kSpamActionDelete;
    return true;
}

void SetSpamVerdictFlag(int32_t action, uint32_t& flags)
{
    switch (action) {
    case kSpamActionMark: flags |= kSpamMarked; break;
    case kSpamActionBlock: flags |= kSpamBlocked; break;
    case kSpamActionDelete: flags |= kSpamDeleted; break;
    case kSpamActionAllow: flags |= kSpamAllowed; break;
    default: break;
    }
}

int32_t SpamActionFromCheckResult(int result)
{
    // Compares whole values, not bits: 12 (marked and blocked together) gives none.
    switch (result) {
    case kSpamCheckAllowed: return kSpamActionAllow;
    case kSpamCheckWeighted: return kSpamActionWeight;
    case kSpamCheckMarked: return kSpamActionMark;
    case kSpamCheckBlocked: return kSpamActionBlock;
    case kSpamCheckDeleted: return kSpamActionDelete;
    default: return kSpamActionNone;
    }
}

namespace {

struct SpamActionName {
    const char* prefix;
    int32_t action;
};

// Compared in this order, each by its prefix.
constexpr SpamActionName kSpamActionNames[] = {
    {"allow", kSpamActionAllow}, {"weight", kSpamActionWeight}, {"mark", kSpamActionMark},
    {"block", kSpamActionBlock}, {"del", kSpamActionDelete},
};

} // namespace

int32_t SpamActionFromName(const char* text)
{
    if (!text)
        return kSpamActionNone;
    // Text shorter than a prefix can't match it: "de" gives none.
    for (const SpamActionName& name : kSpamActionNames)
        if (std::strncmp(text, name.prefix, std::strlen(name.prefix)) == 0)
            return name.action;
    return kSpamActionNone;
}
