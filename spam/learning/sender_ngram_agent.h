// The n-gram agent of sender addresses: grams of six characters, taken on
// each side of the at sign.
#pragma once

#include "spam/learning/ngram_agent.h"

class CSenderNGramAgent : public CNGramAgent {
public:
    CSenderNGramAgent(const char* path, const char* uid, const char* name, const char* trainingFolder);

    // AddSenderGrams with the agent's gram length.
    void AddGrams(const char* text, CWordTable& table) const override;
    // The grams of the envelope sender, past a BATV or SRS0 wrapper; none
    // without a sender.
    void AddMessageGrams(CEmail& email, CWordTable& table) override;
    // ClassifyText of the address.
    float ClassifySender(const char* address, CSpamAgent& nonSpam) { return ClassifyText(address, nonSpam); }
};
