// What the spam check's stages work with: the blocker's settings, lists,
// hives, quarantine and other parts, by reference. The blocker builds one
// when it is made, fills in its stores when they are connected, and outlives
// every stage given it.
#pragma once

class CEmailProcess;
class CEmailProcessor;
class CEmailStore;
class CIPLocation;
class CIPStatistics;
class CLog;
class CSpamBlockerSettings;
class CSpamChallenge;
class CSpamCheckLists;
class CSpamContext;
class CSpamCounters;
class CSpamFeatureParts;
class CSpamHeaderWriter;
class CSpamHives;
class CSpamQuarantine;
class CSpamSenderIPs;
class CSpamWordLists;
class CUserDatabase;

struct SpamCheckParts {
    CEmailProcess& process;  // the log, the local domains, the administrator addresses, the queue
    const CSpamBlockerSettings& settings;
    CSpamContext& context;  // the verdict of the message being checked
    const CSpamHeaderWriter& headerWriter;
    const CSpamWordLists& words;
    const CSpamCheckLists& lists;
    const CSpamSenderIPs& senderIPs;
    const CSpamFeatureParts& features;
    CSpamHives& hives;
    CSpamQuarantine& quarantine;
    CSpamChallenge& challenge;
    const CSpamCounters& counters;
    CIPStatistics& ipStatistics;
    CLog& spamLog;               // "SPAMList", a line per spam verdict
    CUserDatabase* const users;  // null without one
    // The processor's stores (In takes split copies of a message) and the
    // processor they came from; null before they are connected.
    CEmailStore* inStore = nullptr;
    CEmailStore* retrainStore = nullptr;
    CEmailProcessor* processor = nullptr;
    // The IP location table for the country code of mail not received by
    // SMTP (borrowed; may be null).
    CIPLocation* ipLocator = nullptr;
};
