// The spam blocker's quarantine: the junk store, filing and forwarding spam,
// and the release and delete operations of the quarantine pages and of the
// store command.
#pragma once

#include "foundation/time/clock_source.h"

#include <cstdint>
#include <memory>
#include <string>

class CConfig;
class CEmail;
class CEmailHeaderStore;
class CEmailStore;
class CSpamBlocker;
class CSZListBase;
class CXMLElement;

class CSpamQuarantine {
public:
    // blocker (which owns the quarantine) gives the settings, the counters,
    // the honeypot hive, the log and the queue; clock the time the hive
    // learns at; the junk store keeps its header rows in headers (which
    // outlives it).
    CSpamQuarantine(CSpamBlocker& blocker, ClockSource clock, CEmailHeaderStore& headers);
    ~CSpamQuarantine();

    // Opens the junk store on the JunkMail folder when there is none or the
    // folder changed, and configures it from the component's section;
    // nothing without a folder.
    void Configure(const CConfig& config, CXMLElement* root, const char* section);
    // The junk store; null before a folder was configured.
    CEmailStore* GetJunkStore() const { return junkStore.get(); }

    // Moves email from source into the junk store, its header row written
    // anew from the message (with the meta values just set); with
    // markDeleted the row is then flagged deleted; then the alerts'
    // OnSpamStored and, while the web pages and challenges are on, for a
    // message not deleted, the challenge's SendChallenge. 0 when filed.
    // Else the junk store's refusal (-1 without a junk store,
    // kFileStoreFull when full) is logged as a warning and returned, and
    // the message stays in source: deleted there when markDeleted is set (a
    // delete verdict); otherwise marked as potential spam (MarkEmail with
    // its "reason" and "match" meta values, meta "spamblocker" "marked")
    // and saved, for the caller to deliver, so that
    // no mail is lost to a full or failing store.
    int32_t StoreSpam(CEmailStore* source, CEmail& email, bool markDeleted);
    // Queues a copy of email (held in source) for the forward address,
    // with the first administrator address as its envelope sender; email
    // keeps its own recipients and sender. Nothing without a forward address.
    void ForwardSpam(CEmailStore* source, CEmail& email);
    // Releases the named quarantined messages in order (QuarantineReleaseOne). 1.
    int32_t QuarantineRelease(const CSZListBase& names, bool mark);
    // Delivers a quarantined message to its envelope recipients through the
    // processes for submitted mail (it leaves the junk store), marked again
    // when mark is set; counts EmailQuarReleased and teaches the honeypot
    // hive it as good when HoneypotSent is on; while the pattern matcher
    // still collects clean mail, a copy of a message under 128 KB goes to
    // the Retrain store. A copy that was delivered
    // marked already is only flagged deleted unless WebUIResendMarked is on.
    // An empty or unknown name does nothing. 1.
    int32_t QuarantineReleaseOne(const char* name, bool mark);
    // Flags the named messages' rows deleted; EmailQuarDeleted grows by the
    // count of names, found or not. With HoneypotDelete on, the hive learns
    // each found message as spam (HoneyEmail + 1 each). 1.
    int32_t QuarantineDelete(const CSZListBase& names, bool force);
    // Flags deleted every row of the junk store that the search selects
    // (filter text, search mask, date) among messages to addresses;
    // nothing without addresses. 1.
    int32_t QuarantineDeleteForUser(const char* filter, int32_t searchMask, int64_t date, const CSZListBase* addresses);
    // Logs the junk store's totals ("Store Total: ...").
    void QuarantineFlush();

private:
    CSpamBlocker& blocker;
    const ClockSource clock;
    CEmailHeaderStore& headers;
    std::unique_ptr<CEmailStore> junkStore;
    std::string junkFolder;
};
