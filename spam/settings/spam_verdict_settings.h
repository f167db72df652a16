// What the spam blocker's verdicts do with a message: the actions allowed,
// the quarantine folder, the subject mark and headers written, and the
// copies forwarded.
#pragma once

#include <cstdint>
#include <string>

class CSpamSettingsReader;

// The bits of spamAction: what spam verdicts may do.
enum : uint32_t {
    kSpamLogVerdicts = 0x2,   // a line in the spam log for every spam verdict
    kSpamForward = 0x4,       // spam is forwarded to forwardTo
    kSpamStoreBlocked = 0x8,  // blocked messages are kept in the quarantine
    kSpamMarkEnabled = 0x10,
    kSpamBlockEnabled = 0x20,
    kSpamDeleteEnabled = 0x40,
};

struct SpamVerdictSettings {
    // Reads the keys; the quarantine folder only when something is stored,
    // the forwarded kinds only with a forwarding address.
    void Read(const CSpamSettingsReader& read);

    bool storeMarked = false;
    uint32_t spamAction = 0;
    std::string junkFolder;  // empty unless Store or storeMarked asks for the quarantine
    std::string markString = "Potential SPAM:";
    std::string spamHeader, spamHeaderValue, reasonHeader, reasonHeaderValue;
    std::string scoreHeader, scoreHeaderValue, scoreExtHeader, scoreExtHeaderValue;
    std::string forwardTo;
    uint32_t forwardTypes = 0;
};
