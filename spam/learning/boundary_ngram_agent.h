// The n-gram agent of MIME boundaries: grams of seven characters of the
// boundary's shape (hexadecimal runs as one "9").
#pragma once

#include "spam/learning/ngram_agent.h"

class CBoundaryNGramAgent : public CNGramAgent {
public:
    CBoundaryNGramAgent(const char* path, const char* uid, const char* name, const char* trainingFolder);

    // AddBoundaryGrams with the agent's gram length.
    void AddGrams(const char* text, CWordTable& table) const override;
    // The grams of the message's MIME boundary; none without one.
    void AddMessageGrams(CEmail& email, CWordTable& table) override;
    // ClassifyText of the boundary.
    float ClassifyBoundary(const char* boundary, CSpamAgent& nonSpam) { return ClassifyText(boundary, nonSpam); }
};
