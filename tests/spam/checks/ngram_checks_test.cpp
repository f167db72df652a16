// The sender and boundary checks against a matcher of fixed score: which
// scores record a hit, with which action and reason, and which senders and
// boundaries are never scored.
#include "message/word_table.h"
#include "spam/checks/ngram_checks.h"
#include "spam/learning/ngram_matcher.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives every text the same score and counts the texts it was asked about.
class CFixedScoreMatcher : public CNGramMatcher {
public:
    explicit CFixedScoreMatcher(float score) : score(score) {}
    bool Configure(const CSpamBlockerSettings&) override { return true; }
    int64_t MemoryUse() const override { return 0; }
    float Score(const char*) override
    {
        ++asked;
        return score;
    }

    float score;
    int asked = 0;
};

struct NGramRow {
    const char* name;
    float score;
    int32_t threshold;
    const char* text;
    int32_t recorded;  // the action of the hit recorded, kSpamActionNone for none
};

using NGramCheck = void (*)(SpamHitRecord&, int32_t, const char*, int32_t, CNGramMatcher*, CSpamContext&);

// Runs check with the block action on every row, against a matcher of the
// row's score, and checks what it recorded: a block with the reason, a
// weight (the token counted once, no reason) or nothing.
template <size_t N>
void ExpectRows(const NGramRow (&rows)[N], NGramCheck check, const char* token, const char* reason)
{
    for (const NGramRow& row : rows) {
        SCOPED_TRACE(row.name);
        CFixedScoreMatcher matcher(row.score);
        CSpamContext context;
        SpamHitRecord hit;
        check(hit, kSpamActionBlock, row.text, row.threshold, &matcher, context);
        EXPECT_EQ(hit.hit, row.recorded != kSpamActionNone ? 1 : 0);
        EXPECT_EQ(context.IsBlocked(), row.recorded == kSpamActionBlock);
        EXPECT_EQ(context.GetWords().Find(token), row.recorded == kSpamActionWeight ? 1 : -1);
        EXPECT_EQ(std::string(context.GetReason().View()), row.recorded == kSpamActionBlock ? reason : "");
    }
}

TEST(NGramChecks, BoundaryAboveTheThresholdBlocksAndAboveFiveSixthsWeighs)
{
    const NGramRow rows[] = {
        {"above the threshold", 0.7f, 60, "----=_NextPart_9_9", kSpamActionBlock},
        {"above five sixths", 0.55f, 60, "----=_NextPart_9_9", kSpamActionWeight},
        {"at five sixths", 0.5f, 60, "----=_NextPart_9_9", kSpamActionNone},
        {"below five sixths", 0.45f, 60, "----=_NextPart_9_9", kSpamActionNone},
        {"at the threshold", 0.6f, 60, "----=_NextPart_9_9", kSpamActionWeight},
        {"threshold 100", 1.0f, 100, "----=_NextPart_9_9", kSpamActionNone},
        {"empty boundary", 1.0f, 60, "", kSpamActionNone},
    };
    ExpectRows(rows, CheckBoundaryNGram, "xtwgxboundarybayes",
               "the email content structure matched the neural matcher");
}

TEST(NGramChecks, SenderAboveTheThresholdIsRecordedButSampleSendersAreNotScored)
{
    const NGramRow rows[] = {
        {"above the threshold", 0.56f, 55, "x7kq2@mail.example.info", kSpamActionBlock},
        {"at the threshold", 0.55f, 55, "x7kq2@mail.example.info", kSpamActionNone},
        {"sample domain", 1.0f, 55, "Anyone@EXAMPLE.COM", kSpamActionNone},
        {"sample sender", 1.0f, 55, "sender@example.net", kSpamActionNone},
        {"threshold 100", 1.0f, 100, "x7kq2@mail.example.info", kSpamActionNone},
        {"empty address", 1.0f, 55, "", kSpamActionNone},
    };
    ExpectRows(rows, CheckSenderNGram, "xtwgxsenderbayes", "the sender email address matched the neural matcher");
}

TEST(NGramChecks, NothingIsScoredWithoutAMatcherOrAnActionThatStillApplies)
{
    CFixedScoreMatcher matcher(1.0f);
    CSpamContext context;
    SpamHitRecord hit;
    CheckSenderNGram(hit, kSpamActionBlock, "x7kq2@mail.example.info", 60, nullptr, context);
    CheckBoundaryNGram(hit, kSpamActionBlock, "----=_Part_9", 60, nullptr, context);
    CheckSenderNGram(hit, kSpamActionNone, "x7kq2@mail.example.info", 60, &matcher, context);
    EXPECT_EQ(hit.hit, 0);

    context.SetDeleted("deleted before", nullptr);
    CheckBoundaryNGram(hit, kSpamActionBlock, "----=_Part_9", 60, &matcher, context);
    EXPECT_EQ(matcher.asked, 0);
    EXPECT_EQ(hit.hit, 0);
}

}  // namespace
