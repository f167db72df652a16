// The per-recipient lists of the spam check: the only-check and don't-check
// recipients, and the users' own white and black lists of senders. Recipients
// treated differently from the rest are split off into copies of the message
// that go through processing again.
#pragma once

#include "spam/spam_check_state.h"

#include <string>
#include <vector>

class CEmail;
struct SpamCheckParts;

class CSpamRecipientSplit {
public:
    // parts outlive the object.
    explicit CSpamRecipientSplit(const SpamCheckParts& parts) : parts(parts) {}

    // Sorts the envelope recipients by the lists. The checking ends
    // (allowed) when no recipient is checked or every one is whitelisted;
    // the context gets the delete verdict when every one is blacklisted.
    // Otherwise the unchecked (whitelisted) recipients go into a copy with
    // "white" after its unique id and the blacklisted ones into a copy with
    // "ublk", both with a new Message-ID and placed into the In store; the
    // message keeps the rest, its own ids and no reason header.
    void Run(CEmail& email, SpamCheckState& state) const;

private:
    // The reason texts of the users whose white (kind 1) or black (kind 2)
    // list names the sender for recipient; empty when none.
    std::string UserListReason(int32_t kind, const std::string& sender, const std::string& from,
                               const std::string& recipient) const;
    // Places a copy of email with exactly recipients and idSuffix after its
    // unique id into the In store; true when stored.
    bool PlaceCopy(CEmail& email, const std::vector<std::string>& recipients, const char* idSuffix) const;

    const SpamCheckParts& parts;
};
