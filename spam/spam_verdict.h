// Spam action codes, verdict flags, and the precedence rule that decides
// whether a later finding may still change a message's verdict.
#pragma once

#include <cstdint>

// The action of a configurable spam test, DNS-list zone or pattern-matcher
// category; configuration stores these numbers.
enum : int32_t {
    kSpamActionNone = 0,    // the test is off; nothing is recorded
    kSpamActionWeight = 1,  // no verdict; the test's token is counted for the pattern matcher
    kSpamActionMark = 2,
    kSpamActionBlock = 3,
    kSpamActionDelete = 4,
    kSpamActionAllow = 5,   // every later finding is ignored
};

// Verdict flags of a message (several may be set together; weight sets none).
enum : uint32_t {
    kSpamAllowed = 0x1,
    kSpamMarked = 0x4,
    kSpamBlocked = 0x8,
    kSpamDeleted = 0x10,
};

// Result bits of a check list's evaluation: the list that matched first.
enum : int {
    kSpamCheckNoMatch = 0,
    kSpamCheckAllowed = 1,
    kSpamCheckWeighted = 2,
    kSpamCheckMarked = 4,
    kSpamCheckBlocked = 8,
    kSpamCheckDeleted = 16,
};

// Whether a finding with this action may still change a verdict holding
// these flags: nothing changes an allowed verdict; allow overrides any
// other; after delete nothing, after block only delete, after mark only
// block and delete; no action (or a negative code) never applies.
bool SpamShouldApply(int32_t action, uint32_t flags);

// ORs the verdict flag of the action into flags: mark, block, delete and
// allow set theirs; weight and any other code change nothing.
void SetSpamVerdictFlag(int32_t action, uint32_t& flags);

// The action of a check list's result bit (allowed → allow, weighted →
// weight, ...); any other value → none.
int32_t SpamActionFromCheckResult(int result);

// The action named at the start of text, compared case-sensitively with
// "allow", "weight", "mark", "block" and "del" in this order (so "delete",
// "marked" and "blocked" are read too); null or anything else → none.
int32_t SpamActionFromName(const char* text);
