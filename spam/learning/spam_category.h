// A category of the pattern matcher: a word-count agent that is one node of
// the tree of spam categories ("Spam", "Spam/Finance/Phishing" ...), found by
// name, rebuilt against its siblings and classified from the root down.
#pragma once

#include "spam/learning/spam_agent.h"

#include <memory>
#include <span>
#include <vector>

class CSpamBlocker;
class CSyncObject;

// Word length limits of every category's tables.
inline constexpr int32_t kCategoryWordLengthMin = 2;
inline constexpr int32_t kCategoryWordLengthMax = 13;

class CSpamCategory : public CSpamAgent {
public:
    CSpamBlocker* blocker;  // the owning spam blocker; null outside one
    std::vector<std::unique_ptr<CSpamCategory>> children;

    // A category of an agent file that exists: the agent defaults with the
    // category's word length limits.
    CSpamCategory(CSpamBlocker* blocker, const char* path);
    // A category to train from a folder: besides the word length limits,
    // words counted fewer than 5 times are left out of the file and at most
    // 1024 bytes of a message's text are analysed.
    CSpamCategory(CSpamBlocker* blocker, const char* path, const char* uid, const char* name,
                  const char* trainingFolder);
    ~CSpamCategory() override;

    // Takes child as the last child.
    void AddChild(std::unique_ptr<CSpamCategory> child);
    // The category below this one (not this one) whose name or uid equals
    // name, ignoring case: each child in order, then inside it, the first
    // found wins. None unless name begins with this category's name
    // (ignoring case).
    CSpamCategory* FindCategory(const char* name);

    // Rebuilds this category's weights against others (kept without force
    // when they exist) and writes the agent file when it changed, holding
    // lock (may be null) for the write; then, when there are two children
    // or more, each child against its siblings the same way, without a
    // thread. A single child is left as it is. 1.
    int RebuildTree(CSyncObject* lock, bool force, std::span<CSpamAgent* const> others, CThread* thread);

    // The score 0-100 of the word table: the classification against agentA
    // and agentB (each used only when it has word counts) of the n most
    // interesting words. From threshold up, the descent goes on into the
    // child of weights and an action above 0 that scores highest (its score
    // corrected for its document count), when that child's score passes
    // threshold and its name holds no "/Other": outName gets the deepest
    // category's name reached below this one, outAction the action of the
    // category where the descent stops. A category without weights gives
    // no verdict: 0, logged once, the outs untouched.
    float ClassifyTree(CSpamAgent* agentA, CSpamAgent* agentB, int32_t n, CWordTable& table, float threshold,
                       CStr& outName, int32_t& outAction);

    // The training analysis of a message (the feature extractor, lent the
    // blocker's lists when there is a blocker): its message words into
    // table, its content words into second; either may be null.
    void AddEmail(CEmail& email, CWordTable* table, CWordTable* second) override;

private:
    // The child's score that the descent compares: its classification
    // corrected by its document count (1000 or more: x0.975, none: x1.025).
    double DescentValue(int32_t n, CWordTable& table);

    bool noWeightsLogged = false;
};
