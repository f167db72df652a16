// The spam context: findings through the precedence rule, the reason kept
// with the verdict, lowering a verdict, and the word tables.
#include "spam/spam_context.h"

#include "message/word_table.h"
#include "spam/spam_mark.h"
#include "spam/spam_verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const CStr& text)
{
    return std::string(text.View());
}

// The preset text proves that GetReasonText overwrites its output, even when no reason is held.
// With data the form is "reason (data)", without it the reason alone.
std::string ReasonText(const CSpamContext& context)
{
    CStr out("stale");
    context.GetReasonText(out);
    return Text(out);
}

TEST(SpamContext, AllowIsFinalButWeightTokensStillCount)
{
    CSpamContext context;
    SpamHitRecord allow, del, weight;
    // AddHit tells whether the finding changed the verdict, so once Allow holds, the Delete below
    // returns false and adds no flag.
    EXPECT_TRUE(context.AddHit(allow, kSpamActionAllow, "xtwgxallow", "sender allowed", "a@b.c"));
    EXPECT_FALSE(context.AddHit(del, kSpamActionDelete, "xtwgxdel", "deleted", "x"));
    EXPECT_EQ(context.GetFlags(), kSpamAllowed);
    EXPECT_EQ(ReasonText(context), "sender allowed (a@b.c)");
    EXPECT_EQ(del.hit, 1) << "a finding that changes nothing is still recorded as hit";

    EXPECT_FALSE(context.HasWords());
    // A weight finding returns false because it sets no flag; its token is counted in the word
    // table instead. The two spellings differ only in case and count as one word, hence the 2.
    EXPECT_FALSE(context.AddHit(weight, kSpamActionWeight, "xtwgxGappy", "ignored", "ignored"));
    EXPECT_FALSE(context.AddHit(weight, kSpamActionWeight, "xtwgxgappy", nullptr, nullptr));
    EXPECT_EQ(weight.hit, 1);
    EXPECT_TRUE(context.HasWords());
    EXPECT_EQ(context.GetWords().Find("xtwgxgappy"), 2);
    EXPECT_EQ(ReasonText(context), "sender allowed (a@b.c)") << "a weight finding keeps the reason";
}

TEST(SpamContext, FindingsOnlyStrengthenTheVerdict)
{
    CSpamContext context;
    SpamHitRecord hit;
    EXPECT_TRUE(context.IsOpen());
    EXPECT_TRUE(context.AddHit(hit, kSpamActionMark, "t", "marked first", nullptr));
    // A mark alone leaves the context open, and a second finding of equal strength changes
    // nothing; the stronger Block then closes it.
    EXPECT_TRUE(context.IsOpen());
    EXPECT_FALSE(context.AddHit(hit, kSpamActionMark, "t", "marked again", nullptr));
    EXPECT_TRUE(context.AddHit(hit, kSpamActionBlock, "t", "blocked", "zone"));
    EXPECT_EQ(context.GetFlags(), kSpamMarked | kSpamBlocked);
    EXPECT_TRUE(context.IsMarked());
    EXPECT_TRUE(context.IsBlocked());
    EXPECT_TRUE(context.IsRejected());
    EXPECT_FALSE(context.IsDeleted());
    EXPECT_FALSE(context.IsOpen());
    EXPECT_EQ(ReasonText(context), "blocked (zone)");

    EXPECT_TRUE(context.ShouldApply(kSpamActionDelete));
    EXPECT_TRUE(context.ShouldApply(kSpamActionAllow));
    EXPECT_FALSE(context.ShouldApply(kSpamActionMark));
    EXPECT_TRUE(context.AddHitValue(hit, kSpamActionDelete, "t", "score", -42));
    EXPECT_EQ(ReasonText(context), "score (-42)");
    EXPECT_FALSE(context.AddHit(hit, kSpamActionNone, "t", "off", nullptr));

    // Allow overrides everything, and every predicate but IsAllowed then reads false.
    EXPECT_TRUE(context.AddHit(hit, kSpamActionAllow, "t", "allowed late", nullptr));
    EXPECT_EQ(context.GetFlags(), kSpamAllowed | kSpamMarked | kSpamBlocked | kSpamDeleted);
    EXPECT_TRUE(context.IsAllowed());
    EXPECT_FALSE(context.IsMarked() || context.IsBlocked() || context.IsDeleted() ||
                 context.IsRejected());
    // The Blocked and Deleted bits are still set, yet the context reads as open again because
    // Allow outranks them.
    EXPECT_TRUE(context.IsOpen());
    EXPECT_EQ(ReasonText(context), "allowed late");
}

TEST(SpamContext, ReasonIsReplacedOnlyForAllowBlockAndDelete)
{
    CSpamContext context;
    // Whether SetVerdict writes the reason depends on the flags held after the call, not on the
    // action passed. Marked alone writes none, while the Weight call further down adds no flag but
    // does write, as Blocked is held by then.
    context.SetVerdict(kSpamActionMark, "marked", "data");
    EXPECT_EQ(context.GetFlags(), kSpamMarked);
    EXPECT_EQ(ReasonText(context), "") << "a verdict only marked keeps its earlier reason";

    context.SetVerdict(kSpamActionBlock, nullptr, "data");
    EXPECT_EQ(context.GetFlags(), kSpamMarked | kSpamBlocked);
    EXPECT_EQ(ReasonText(context), "") << "no reason given, none written";

    context.SetVerdict(kSpamActionWeight, "weighted", "w");
    EXPECT_EQ(ReasonText(context), "weighted (w)") << "the reason follows the flags held";
    context.SetReason("blocked", nullptr);
    EXPECT_EQ(ReasonText(context), "blocked");

    // SetAllowed replaces the flags and the reason but keeps the data.
    context.SetReason("r", "kept data");
    context.SetAllowed("allowed");
    EXPECT_EQ(context.GetFlags(), kSpamAllowed);
    EXPECT_EQ(ReasonText(context), "allowed (kept data)");

    // The explicit setters skip the precedence test.
    context.SetDeleted("deleted", nullptr);
    // Marked joins the stronger Allowed and Deleted, and its reason replaces theirs.
    context.SetMarked("marked", "m");
    EXPECT_EQ(context.GetFlags(), kSpamAllowed | kSpamDeleted | kSpamMarked);
    EXPECT_EQ(ReasonText(context), "marked (m)");
    // A null reason here clears the text instead of keeping "marked (m)".
    context.SetBlocked(nullptr, nullptr);
    EXPECT_EQ(ReasonText(context), "");
}

// A context whose flags are exactly flags (set without the precedence test).
void SetFlags(CSpamContext& context, uint32_t flags)
{
    for (int32_t action : {kSpamActionMark, kSpamActionBlock, kSpamActionDelete, kSpamActionAllow}) {
        // Starts at 0 in each round so that it holds nothing but the bit of this action.
        uint32_t flag = 0;
        SetSpamVerdictFlag(action, flag);
        if (flags & flag)
            context.SetVerdict(action, nullptr, nullptr);
    }
}

TEST(SpamContext, DemoteAndClearVerdictLowerTheFlags)
{
    const uint32_t md = kSpamMarked | kSpamDeleted;
    // Demote removes the block and delete flags above the level and sets the level's own: Blocked
    // and Deleted lowered to Mark leave only Marked. Allowed stays, and with nothing above the
    // level the flags do not change. ClearVerdict removes just the flag of its level. Weight and
    // Allow as levels change nothing in either.
    const struct {
        bool demote;  // else ClearVerdict
        uint32_t before;
        int32_t level;
        uint32_t after;
    } cases[] = {
        {true, kSpamBlocked | kSpamDeleted, kSpamActionMark, kSpamMarked},
        {true, kSpamDeleted, kSpamActionBlock, kSpamBlocked},
        {true, md, kSpamActionBlock, kSpamMarked | kSpamBlocked},
        {true, kSpamAllowed | kSpamDeleted, kSpamActionMark, kSpamAllowed | kSpamMarked},
        {true, md, kSpamActionWeight, md},
        {true, md, kSpamActionDelete, md},
        {true, md, kSpamActionAllow, md},
        {false, md, kSpamActionMark, kSpamDeleted},
        {false, kSpamBlocked | kSpamDeleted, kSpamActionBlock, kSpamDeleted},
        {false, md, kSpamActionDelete, kSpamMarked},
        {false, md, kSpamActionWeight, md},
        {false, md, kSpamActionAllow, md},
    };
    for (const auto& c : cases) {
        CSpamContext context;
        SetFlags(context, c.before);
        // Set after the flags, so that the lowering call is the only step that could disturb it.
        context.SetReason("kept", nullptr);
        (context.*(c.demote ? &CSpamContext::Demote : &CSpamContext::ClearVerdict))(c.level);
        EXPECT_EQ(context.GetFlags(), c.after)
            << (c.demote ? "Demote" : "ClearVerdict") << " of 0x" << std::hex << c.before << " to "
            << c.level;
        EXPECT_EQ(ReasonText(context), "kept");
    }
}

TEST(SpamContext, AnUnknownLevelOrResetEmptiesTheContextButKeepsItsTables)
{
    // Demote with 0 and ClearVerdict with 6 name no level that can be lowered to or cleared, and
    // must end in the same state as Reset.
    for (int mode = 0; mode < 3; ++mode) {
        CSpamContext context;
        SpamHitRecord hit;
        context.AddHit(hit, kSpamActionWeight, "xtwgxone", nullptr, nullptr);
        context.GetContentWords().Increment("viagra", 3);
        context.AddHit(hit, kSpamActionBlock, "t", "blocked", "data");
        // The addresses are taken before the call to show that the tables are emptied in place, so
        // references to them stay usable.
        CWordTable* words = &context.GetWords();
        CWordTable* content = &context.GetContentWords();
        if (mode == 0)
            context.Demote(0);
        else if (mode == 1)
            context.ClearVerdict(6);
        else
            context.Reset();
        EXPECT_EQ(context.GetFlags(), 0u) << mode;
        EXPECT_EQ(ReasonText(context), "") << mode;
        EXPECT_FALSE(context.HasWords()) << mode;
        EXPECT_EQ(&context.GetWords(), words) << mode;
        EXPECT_EQ(&context.GetContentWords(), content) << mode;
        // HasWords looks at the message table alone, so the content table is checked by its entry
        // count.
        EXPECT_EQ(content->entryCount, 0) << mode;
    }
}

TEST(SpamContext, ClearWordsEmptiesOnlyTheMessageTable)
{
    CSpamContext context;
    context.ClearWords();
    EXPECT_FALSE(context.HasWords());
    context.GetContentWords().Increment("hello", 1);
    EXPECT_FALSE(context.HasWords()) << "content words are not message words";
    context.GetWords().Increment("xtwgxtoken", 1);
    // The verdict is set to show that clearing the words leaves it alone.
    context.SetVerdict(kSpamActionBlock, "blocked", nullptr);
    context.ClearWords();
    EXPECT_FALSE(context.HasWords());
    EXPECT_EQ(context.GetContentWords().Find("hello"), 1);
    EXPECT_EQ(context.GetFlags(), kSpamBlocked);
}

TEST(SpamMark, TokensAreReplacedOrLeftBlank)
{
    // Each occurrence of a token is replaced, and an empty or null value leaves one space:
    // "<reason>/<reason> <weight>" with r and no weight gives "r/r" and two spaces, one from the
    // template and one for the token. Tokens are case-sensitive, so <Reason> stays as written.
    const struct {
        const char* markTemplate;
        const char* reason;
        const char* weight;
        const char* mark;
    } cases[] = {
        {"Potential SPAM:", "DNSL IP match", "87", "Potential SPAM:"},
        {"[<weight>]<reason>:", "", "87", "[87] :"},
        {"[<weight>]<reason>:", nullptr, nullptr, "[ ] :"},
        {"<reason>/<reason> <weight>", "r", "", "r/r  "},
        {"SPAM <Reason>", "r", "1", "SPAM <Reason>"},
        {"", "r", "1", ""},
        {nullptr, "r", "1", ""},
    };
    for (const auto& c : cases) {
        // The preset text must vanish even for an empty or null template.
        CStr out("stale");
        FormatSpamMark(c.markTemplate, c.reason, c.weight, out);
        EXPECT_EQ(Text(out), c.mark) << (c.markTemplate ? c.markTemplate : "(null)");
    }
}

} // namespace
