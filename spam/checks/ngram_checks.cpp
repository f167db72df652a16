// The spam blocker's checks of senders and boundaries against the n-gram
// matchers.
#include "spam/checks/ngram_checks.h"

#include "foundation/text/ascii_case.h"
#include "spam/learning/ngram_matcher.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <string_view>

namespace {

// Senders that examples and tests use, never scored: the reserved example
// domain and two addresses of the other reserved example domains.
constexpr std::string_view kNGramSampleDomain = "@example.com";
constexpr std::string_view kNGramSampleSenders[] = {"sender@example.org", "sender@example.net"};

bool IsSampleSender(std::string_view address)
{
    if (address.size() >= kNGramSampleDomain.size() &&
        AsciiEqualNoCase(address.substr(address.size() - kNGramSampleDomain.size()), kNGramSampleDomain))
        return true;
    for (const std::string_view sample : kNGramSampleSenders)
        if (AsciiEqualNoCase(address, sample))
            return true;
    return false;
}

// The matcher's score of text as a whole percentage, truncated.
int32_t ScorePercent(CNGramMatcher& matcher, const char* text)
{
    return static_cast<int32_t>(matcher.Score(text) * 100.0f);
}

}  // namespace

void CheckSenderNGram(SpamHitRecord& hit, int32_t action, const char* address, int32_t threshold,
                      CNGramMatcher* matcher, CSpamContext& context)
{
    if (action == kSpamActionNone || !address || !*address || !matcher || threshold >= 100 ||
        IsSampleSender(address))
        return;
    if (ScorePercent(*matcher, address) > threshold)
        context.AddHit(hit, action, "xtwgxsenderbayes", "the sender email address matched the neural matcher",
                       nullptr);
}

void CheckBoundaryNGram(SpamHitRecord& hit, int32_t action, const char* boundary, int32_t threshold,
                        CNGramMatcher* matcher, CSpamContext& context)
{
    if (!boundary || !*boundary || !matcher || threshold >= 100 || !context.ShouldApply(action))
        return;
    const int32_t score = ScorePercent(*matcher, boundary);
    if (score > threshold)
        context.AddHit(hit, action, "xtwgxboundarybayes", "the email content structure matched the neural matcher",
                       nullptr);
    else if (score > threshold * 5 / 6)
        context.AddHit(hit, kSpamActionWeight, "xtwgxboundarybayes", nullptr, nullptr);
}
