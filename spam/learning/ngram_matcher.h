// The sender or boundary n-gram matcher as the blocker keeps it and the
// checks use it: a spam and a non-spam agent that together score one string.
#pragma once

#include "spam/spam_blocker_part.h"

class CNGramMatcher : public CSpamBlockerPart {
public:
    // The score of text from 0 to 1: the spam agent's classification of the
    // text's grams against the non-spam agent; 0 while the spam agent has
    // fewer training entries than it needs. text is not null.
    virtual float Score(const char* text) = 0;
};
