// The word-count agent of an n-gram matcher: it counts the character grams
// of one kind of short string (sender addresses or MIME boundaries), is
// trained from a plain list of examples and scores one string.
#pragma once

#include "spam/learning/spam_agent.h"

#include <cstdint>

class CEmail;
class CWordTable;

class CNGramAgent : public CSpamAgent {
public:
    // Gram tables hold this many buckets.
    static constexpr uint32_t kGramTableBuckets = 10000;
    // A score keeps the most interesting this many gram scores.
    static constexpr int32_t kScoredGrams = 99;

    const int32_t gramLength;

    // An agent (CSpamAgent's defaults) whose words are grams of gramLength
    // and which gives a gram a weight only from rebuildMinimum counts.
    CNGramAgent(int32_t gramLength, int32_t rebuildMinimum, const char* path, const char* uid, const char* name,
                const char* trainingFolder);

    // Prepares text as this agent's kind of string and adds its grams to
    // table.
    virtual void AddGrams(const char* text, CWordTable& table) const = 0;
    // Adds the grams of the message's string of this agent's kind.
    virtual void AddMessageGrams(CEmail& email, CWordTable& table) = 0;

    // Counts the entries of the training list at listPath from scratch (one
    // document each, NGramTrainingEntries; a missing list counts none) and
    // marks the agent changed. Without force nothing happens while the agent
    // has word counts (or their text) or its training folder is no folder.
    void TrainFromList(const char* listPath, bool force);
    // The score 0.0-1.0 of text, on the spam agent of a pair: its grams
    // classified with nonSpam as the agent that knows words, 0 while this
    // agent has fewer documents than its minimum.
    float ClassifyText(const char* text, CSpamAgent& nonSpam);
};
