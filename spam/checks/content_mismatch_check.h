// The spam blocker's check that a message's plain-text part tells the same
// story as its HTML part.
#pragma once

#include "foundation/text/binstr.h"
#include "spam/spam_hit_record.h"

#include <cstdint>

class CSpamContext;
class CWordSet;
class CWordTable;

// Records "xtwgxcontentmismatch" ("content mismatch") when exactly one of
// the texts is empty, or when the HTML, its style blocks removed and made
// plain, has c bytes and the plain text d (both over 30, c under 2048, d
// under 4096) with c * 100 / d over 200 and at most 400, or under 80 while
// no more than 55 % of up to 100 words drawn at random from the plain text
// (tokenised into scratch, emptied first, without stopWords) occur in the
// plain HTML. scratch must not be in use by another thread.
void CheckContentMismatch(SpamHitRecord& hit, int32_t action, const CStr& html, const CStr& plain,
                          CWordTable& scratch, const CWordSet* stopWords, CSpamContext& context);
