// The words the pattern matcher learns a message by: its header words, the
// words of its text and the words of every heuristic check run on it in
// weight mode, so that training sees what classification later sees.
#pragma once

#include <cstdint>

class CEmail;
class CWordTable;
struct SpamCheckParts;

class CSpamFeatureExtractor {
public:
    // parts (borrowed; may be null) lend the proper-name set, dictionary,
    // check lists, n-gram matchers and settings the checks use; without one
    // the checks run without lists, matchers or names. They must outlive this
    // object and keep those parts unchanged while Extract runs.
    explicit CSpamFeatureExtractor(const SpamCheckParts* parts);

    // Runs the checks on email with an empty context (the thread's own,
    // reset, whose word tables keep their room from call to call) and zeroed
    // hit records, all in weight mode, then adds the context's content words
    // to contentWords and its message words (the checks' tokens, the text's
    // words and the hit signature) to messageWords; either table may be
    // null. At most textLimit bytes of the message's working text are
    // tokenised (the category's text limit); a message whose file name holds
    // "bayesuntrain" gives no text words. Safe on several threads at once
    // with distinct messages and tables.
    void Extract(CEmail& email, int32_t textLimit, CWordTable* contentWords, CWordTable* messageWords) const;

private:
    const SpamCheckParts* parts;
};
