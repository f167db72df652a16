// The address stage of the per-message spam check, the tests of the sender
// and the recipients: the From address's form, name and pattern score, the
// "From" check list and the blocked senders, the downloaded sender phrases,
// and the To and Cc addresses (undisclosed, missing, alike or shown by
// name).
#pragma once

#include "spam/spam_check_state.h"

class CEmail;
class CEmailProcess;
class CSpamBlockerSettings;
class CSpamCheckLists;
class CSpamContext;
class CSpamFeatureParts;
class CSpamWordLists;
struct SpamCheckParts;

// What the address stage works with, each outliving the stage.
struct SpamAddressStageParts {
    const CSpamBlockerSettings& settings;
    CSpamContext& context;
    const CSpamCheckLists& lists;
    const CSpamWordLists& words;
    const CSpamFeatureParts& features;  // the sender n-gram matcher
    CEmailProcess& process;             // the log

    // Those of the blocker's parts.
    static SpamAddressStageParts Of(const SpamCheckParts& parts);
};

class CSpamAddressStage {
public:
    explicit CSpamAddressStage(const SpamAddressStageParts& parts) : parts(parts) {}

    // While one of the sender settings applies: an empty From address, or
    // its proper names, numbers, strange characters, an undisclosed sender
    // or a differing Reply-To, the "From" check list (mark, block or
    // delete), the blocked senders (delete, logged) and the sender n-gram
    // score.
    void Sender(CEmail& email, SpamCheckState& state) const;
    // The downloaded sender expressions on the From display name.
    void SenderPhrases(CEmail& email, SpamCheckState& state) const;
    // While one of the recipient settings applies: the To and Cc addresses
    // in order for proper names and "Undisclosed"; then no valid address,
    // more than four mostly starting alike, or more than half shown by name.
    void Recipients(CEmail& email, SpamCheckState& state) const;

private:
    const SpamAddressStageParts parts;
};
