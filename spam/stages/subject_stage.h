// The subject stage of the per-message spam check: missing, naming the
// recipient, the "Subject" check list (whose allow list allows the message
// by its content), the subject heuristics, the downloaded subject phrases
// and the shape words; then the list once more on the subject as written.
#pragma once

#include "spam/spam_check_state.h"

class CEmail;
class CSpamBlockerSettings;
class CSpamCheck;
class CSpamCheckLists;
class CSpamContext;
class CSpamWordLists;
struct SpamCheckParts;

// What the subject stage works with, each outliving the stage.
struct SpamSubjectStageParts {
    const CSpamBlockerSettings& settings;
    CSpamContext& context;
    const CSpamCheckLists& lists;
    const CSpamWordLists& words;

    // Those of the blocker's parts.
    static SpamSubjectStageParts Of(const SpamCheckParts& parts);
};

class CSpamSubjectStage {
public:
    explicit CSpamSubjectStage(const SpamSubjectStageParts& parts) : parts(parts) {}

    // The decoded subject's tests (its normalised form becomes the
    // "subjnorm" meta value), then the "Subject" list on the raw Subject
    // header while the list applies.
    void Run(CEmail& email, SpamCheckState& state) const;

private:
    // The "Subject" list on subject: its allow list resets the verdict and
    // allows the message by content; another result records
    // "xtwgxsubjbadphrase" with its action while that applies.
    void EvaluateList(CSpamCheck& list, const char* subject, SpamCheckState& state) const;

    const SpamSubjectStageParts parts;
};
