// The spam blocker's checks of the patterns of a subject or message text:
// hash-buster runs of random consonant words, words broken up by separators
// (gappy text), letters written as digits, and phone-call invitations.
#pragma once

#include "foundation/text/binstr.h"
#include "spam/spam_hit_record.h"

#include <cstdint>

class CSpamContext;

// The expressions of the checks (CRegExp's dialect): an invitation to call
// a number, the four forms of gappy text in the order tried, and a word
// with 0, 1 or 3 among its letters.
extern const char* const kCallPhoneExpression;
extern const char* const kGappyExpressions[4];
extern const char* const kNumericalExpression;

// Counts "xtwgxcallphone" twice when the text invites a phone call. Then
// every run of three or more junk words (6 to 29 bytes, at least 84 % of
// them neither vowels nor digits, without "sdf") that a word ends records
// token ("xtwgxsubjhashbuster" or "xtwgxconthashbuster"; counted 6 more
// times) with the run's first 128 bytes as data, and is overwritten with
// blanks in text. A run at the end of the text is left alone.
void CheckHashBuster(SpamHitRecord& hit, int32_t action, const char* token, CStr& text, CSpamContext& context);

// Looks for words broken up by separators, one match after the other: each
// match sets the context's reason to "g-a-p-p-y text was found" with the
// match's first 128 bytes whatever the verdict, adds the match's word and
// two words of its alternate letters, and, for a short word of letters that
// is no common abbreviation, records token followed by the number (1-4) of
// the pattern that matched, without a reason.
void CheckGappyText(SpamHitRecord& hit, int32_t action, const char* text, const char* token,
                    CSpamContext& context);

// Records "xtwgxsubjnumerical" with the first 128 bytes of the first word
// written with 0, 1 or 3 among its letters.
void CheckNumericalText(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);
