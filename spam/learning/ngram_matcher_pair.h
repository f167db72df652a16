// The sender and the boundary n-gram matcher: a spam and a non-spam n-gram
// agent kept in their files under patternmatch/, built once from the files
// or the training lists, that score one string together.
#pragma once

#include "spam/learning/ngram_agent.h"
#include "spam/learning/ngram_matcher.h"
#include "spam/settings/spam_blocker_settings.h"

#include <cstdint>
#include <memory>

class CSpamBlocker;

// One agent of a matcher: its file, uid, name, training folder and list
// (paths relative to the working folder).
struct NGramAgentFiles {
    const char* file;
    const char* uid;
    const char* name;
    const char* trainingFolder;
    const char* trainingList;
};

extern const NGramAgentFiles kSenderSpamAgentFiles;
extern const NGramAgentFiles kSenderNonSpamAgentFiles;
extern const NGramAgentFiles kBoundarySpamAgentFiles;
extern const NGramAgentFiles kBoundaryNonSpamAgentFiles;

class CNGramMatcherPair : public CNGramMatcher {
public:
    // The pair of agents (taken over) with their lists; choice is the
    // setting of this matcher (0 off), kept as the spam agent's action;
    // building is the line logged when the pair is built.
    CNGramMatcherPair(CSpamBlocker& blocker, std::unique_ptr<CNGramAgent> spam, const char* spamList,
                      std::unique_ptr<CNGramAgent> nonSpam, const char* nonSpamList,
                      int32_t SpamPatternSettings::*choice, const char* building);

    // At the first call builds the pair: the non-spam agent reads its file,
    // trains from its list when it has no counts and its training folder
    // exists, and is written when changed; then the spam agent likewise,
    // with its weights rebuilt against the non-spam agent. Every call keeps
    // the matcher's choice as the spam agent's action. true.
    bool Configure(const CSpamBlockerSettings& settings) override;
    int64_t MemoryUse() const override;
    // The spam agent's ClassifyText against the non-spam agent.
    float Score(const char* text) override;

    CNGramAgent& SpamAgent() { return *spam; }
    CNGramAgent& NonSpamAgent() { return *nonSpam; }

private:
    // Writes the agent's file under the blocker's lock when it changed and
    // holds counts or weights, making the file's folder first.
    void WriteWhenChanged(CNGramAgent& agent);

    CSpamBlocker& blocker;
    const std::unique_ptr<CNGramAgent> spam;
    const char* const spamList;
    const std::unique_ptr<CNGramAgent> nonSpam;
    const char* const nonSpamList;
    int32_t SpamPatternSettings::*const choice;
    const char* const building;
    bool built = false;
};

// The sender matcher: CSenderNGramAgent agents of the sender files, set by
// the sender matching choice.
std::unique_ptr<CNGramMatcher> MakeSenderNGramMatcher(CSpamBlocker& blocker);
// The boundary (content structure) matcher: CBoundaryNGramAgent agents of
// the boundary files, set by the content matching choice.
std::unique_ptr<CNGramMatcher> MakeBoundaryNGramMatcher(CSpamBlocker& blocker);
