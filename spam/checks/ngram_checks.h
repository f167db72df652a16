// The spam blocker's checks of a message's sender address and MIME boundary
// against the n-gram matchers.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CNGramMatcher;
class CSpamContext;

// Records "xtwgxsenderbayes" when the matcher's score of the address, times
// 100 and truncated, exceeds threshold. Nothing when the address is null or
// empty, there is no matcher, the threshold is 100 or more, or the sender is
// one of the sample senders (kNGramSampleSenders) or in the sample domain.
void CheckSenderNGram(SpamHitRecord& hit, int32_t action, const char* address, int32_t threshold,
                      CNGramMatcher* matcher, CSpamContext& context);

// Scores the boundary as CheckSenderNGram scores a sender: above threshold
// records "xtwgxboundarybayes" with action and its reason; else above five
// sixths of threshold (threshold * 5 / 6) records it with the weight action
// and no reason. Nothing when the boundary is null or empty, there is no
// matcher, the threshold is 100 or more, or the action no longer applies.
void CheckBoundaryNGram(SpamHitRecord& hit, int32_t action, const char* boundary, int32_t threshold,
                        CNGramMatcher* matcher, CSpamContext& context);
