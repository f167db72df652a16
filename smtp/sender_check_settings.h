// The server-wide settings of the sender checks (section smtpserver): SPF
// and what its failures do, the clients and senders it skips, the DNS
// block and allow lists of client addresses (DNSL) and of sender domains
// (RHSL), and the relays whose clients are checked by the address in the
// message's Received lines.
#pragma once

#include "foundation/rules/wild_list.h"
#include "net/dnsbl_list.h"
#include "net/domain_list.h"
#include "net/ip_pattern_list.h"

#include <memory>

class CConfig;
class CLog;
class CSPFLookup;
class CXMLElement;

// What an SPF failure does.
enum : int {
    kSPFActionAccept = 0,
    kSPFActionBlock = 1,   // accepted with the action "block"
    kSPFActionReject = 2,
};

class CSenderCheckSettings {
public:
    // Timeout seconds and workers of the DNSL and RHSL lists.
    static constexpr int kListTimeout = 180;
    static constexpr int kListWorkers = 12;

    CSenderCheckSettings();
    ~CSenderCheckSettings();
    CSenderCheckSettings(const CSenderCheckSettings&) = delete;
    CSenderCheckSettings& operator=(const CSenderCheckSettings&) = delete;

    // Reads ipmime and ipmimelist, and with spamBlocker (the configuration
    // has the spam blocker's section) the SPF, DNSL and RHSL keys, logging
    // what it skips into log (null for none). The DNSL and RHSL lists are
    // emptied first and kept only when a zone list gives them a zone.
    void Configure(CConfig& config, CXMLElement* root, bool spamBlocker, CLog* log);

    // True when ipmime is on and the client is one of the ipmimelist relays.
    bool UsesHeaderIP(const char* client) const;
    // Adds zones (split at commas, blanks, "+", "|", "\" and "/") to the
    // DNSL (rhsl false) or RHSL list with action (1 weight ... 5 allow),
    // making the list when it has none. Empty text adds nothing.
    void AddZones(bool rhsl, const char* zones, int action);

    bool ipMime = false;
    std::unique_ptr<CIPPatternList> ipMimeList;
    bool spfEnable = false;
    bool spfMimeFrom = false;
    bool spfDebug = false;
    int spfFailAction = kSPFActionAccept;
    int spfSoftFailAction = kSPFActionAccept;
    std::unique_ptr<CIPPatternList> spfSkipIPs;
    std::unique_ptr<CWildList> spfSkipAddresses;
    std::unique_ptr<CDNSBlockList> dnsl;
    std::unique_ptr<CDNSBlockList> rhsl;
    CDomainList wellKnownDomains;
    CSPFLookup* spfLookup;  // what the SPF checks ask: the process's resolver unless set
    CLog* spfLog = nullptr;  // the SPF trace log "spf" while spfdebug is on, else null

private:
    // Made the first time spfdebug is on and kept, since checks under way
    // may still hold it.
    std::unique_ptr<CLog> spfTraceLog;
};
