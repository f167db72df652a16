// The spam blocker's checks of a message's subject: its normalised form,
// runs of blanks or symbols, punctuation, and the shape words of its
// capitals, numbers and signs.
#pragma once

#include "foundation/text/binstr.h"
#include "spam/spam_hit_record.h"

#include <cstdint>

class CEmailAddress;
class CSpamContext;

// Normalises subject in place for the "subjnorm" value: tabs and line breaks
// become blanks, "?!.," and then blanks are trimmed from both ends, the
// recipient's address, else its local part, else its domain becomes
// "<email>", "<userpart>" or "<domain>" (1 when one of them was replaced,
// else 0), reply and forward prefixes take one form, digits become 'N', and
// a subject whose last blank lies past position 49 is cut there and ends
// with "...". 0 for an empty subject.
int NormaliseSubject(const CEmailAddress& recipient, CStr& subject);

// Records "xtwgxsubjspaces" with runLength as data when the subject holds
// runLength blanks, tabs or line breaks in a row; nothing when runLength is
// 1 or less.
void CheckSubjectSpaces(SpamHitRecord& hit, int32_t action, int32_t runLength, const char* subject,
                        CSpamContext& context);

// Records "xtwgxsubjnonalpha" with runLength as data when the subject (past a
// leading "=?iso") holds runLength characters in a row that are neither
// letters, digits, blanks nor "!.?"; nothing when runLength is below 2.
void CheckSubjectNonAlpha(SpamHitRecord& hit, int32_t action, int32_t runLength, const char* subject,
                          CSpamContext& context);

// Records "xtwgxsubjpunct" when the subject is all punctuation (counting the
// token once more), or when its punctuation other than blanks exceeds three
// quarters of its length (adding "xtwgxsubjpuncty").
void CheckSubjectPunctuation(SpamHitRecord& hit, int32_t action, const char* subject, CSpamContext& context);

// Adds the shape words of the subject past its reply and forward prefixes to
// the message word table: its first character when no letter or digit, a
// leading number or percentage, percent, number, dollar, exclamation and
// question signs, a capital word, and a subject almost all in capitals.
void AddSubjectShapeTokens(const char* subject, CSpamContext& context);
