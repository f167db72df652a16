// The spam blocker's checks for personal names where a person writing to a
// person puts them: the From and To display names, the greeting line and
// the words after a closing such as "regards". Each records its token with
// the weight action and no reason.
#pragma once

#include "spam/spam_hit_record.h"

class CSpamContext;
class CWordSet;

// "xtwgxpropernamesfrom" / "xtwgxpropernamesto" when the display name's
// first word, or everything after its first blank, is in names.
void CheckProperNamesFrom(SpamHitRecord& hit, const CWordSet& names, const char* displayName, CSpamContext& context);
void CheckProperNamesTo(SpamHitRecord& hit, const CWordSet& names, const char* displayName, CSpamContext& context);

// "xtwgxpropernamesbody" when one of the first five words of the text's
// first line (at most 64 bytes), other than words beginning "mr", "dear",
// "hi", "hey" or "hello", is in names.
void CheckProperNamesBody(SpamHitRecord& hit, const CWordSet& names, const char* text, CSpamContext& context);

// "xtwgxpropernamesfooter" when one of the first five words of the 64 bytes
// after the first closing word ("regards", else "sincerely", "faithfully",
// "laters", "cheers", "yours,", "love,") and the punctuation after it is in
// names.
void CheckProperNamesFooter(SpamHitRecord& hit, const CWordSet& names, const char* text, CSpamContext& context);
