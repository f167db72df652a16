// DNS block lists: whether an IP address or a domain is listed by any of an
// ordered set of zones, each with the action a listing triggers, answered
// with the zone of the strongest action found.
//
// A block list is a host lookup of its own: its workers ask the DNS servers
// for the address of "<reversed address>.<zone>" or "<domain>.<zone>", and
// every lookup returns at once, reporting kBlockWaiting while an answer is
// still out; the caller asks again later. The zone lists belong to the one
// thread that configures and asks the block list (the main loop), so they
// take no lock; the lookups themselves run on the workers.
#pragma once

#include "net/dnsbl_zone.h"
#include "net/host_lookup.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLog;
class CSZList;

class CDNSBlockList : public CHostLookup {
public:
    static constexpr int kDefaultTimeout = 180;
    static constexpr int kDefaultShardCount = 12;
    // The zone of the SURBL service whose answers carry the bits of all its
    // sub-lists, and the domain of those sub-lists.
    static constexpr const char* kCombinedSurblZone = "multi.surbl.org";
    static constexpr const char* kSurblDomain = ".surbl.org";
    // Seconds between two log lines about one zone answering with an error code.
    static constexpr int kErrorLogInterval = 3600;
    // Queries each worker has out at the same time.
    static constexpr int kQueriesPerWorker = 16;

    // A block list giving up a pending IP lookup after timeoutSeconds, with
    // shardCount workers that ask the DNS servers of the process's resolver
    // (the machine's when it has none) on port 53.
    CDNSBlockList(int timeoutSeconds = kDefaultTimeout, int shardCount = kDefaultShardCount);
    ~CDNSBlockList() override;

    // The DNS servers (dotted addresses or names) the workers ask, in turn,
    // and their port. Answers already cached stay. Any thread.
    void SetServers(std::vector<std::string> servers, int port);
    // Where refused zone texts and zones answering with error codes are
    // logged; null for nowhere. The log must outlive the block list.
    void SetLog(CLog* newLog) { log = newLog; }

    // Adds every text of zones (null: none) as a zone with action, after
    // those already there: a text beginning "off(" is skipped, one that is
    // no zone is refused with a log line. A zone goes to the name zones when
    // nameZones is not 0 or its name contains "surbl" (any case), else to the
    // IP zones. Starts the workers when a zone was added.
    void Configure(const CSZList* zones, int action, int nameZones);
    // Empties both zone lists; the strongest action goes back to 0. Zones
    // handed out by lookups are gone afterwards.
    void RemoveAllZones();
    // With at least two name zones, one of them the combined SURBL zone:
    // removes every name zone in the SURBL domain that has the combined
    // zone's action (the combined zone too) and appends one fresh combined
    // zone with that action and the default mask. Sub-lists of other actions
    // stay.
    void CombineSurblZones();

    // Whether address (a dotted IPv4 address, or a host name, which is
    // resolved first through the process's host lookup) is listed on an IP
    // zone. Backscatter zones are asked only when sender is null, empty or
    // contains "postmaster" (any case). now and start are the caller's clock
    // and the time the check began, in seconds; when both are given, a
    // lookup pending longer than the time-out gives kBlockTimeout.
    // kBlockListed with *zone the listing zone of the strongest action;
    // kBlockNotListed (also without IP zones); kBlockWaiting while an answer
    // is out; kBlockFailed when the address does not resolve or is
    // 0.0.0.0; kBlockInvalid for an empty text or one that is no valid DNS
    // name (nothing is asked then); kBlockTimeout with *zone the pending
    // zone. *zone is null with every other result. A listing of the
    // strongest action of all zones ends the walk; a zone still pending
    // makes the result kBlockWaiting only when its action is stronger than
    // the best listing so far. port and blocking go to the address's
    // resolution.
    int LookupIP(time_t now, time_t start, const char* sender, const char* address, CDNSBlockZone** zone, int port,
                 int blocking);
    // Whether name is listed: first LookupIP on it (no times, no sender),
    // then the name zones with its registrable domain (a dotted address: its
    // octets reversed). kBlockListed with *zone; kBlockWaiting while an
    // answer of either step is out; kBlockInvalid for an empty name or one
    // that is no valid DNS name; else kBlockNotListed. A name-zone listing
    // stores its text in the zone (the combined SURBL zone names the
    // sub-list that listed it).
    int LookupName(const char* name, CDNSBlockZone** zone, int port, int blocking);

    int GetStrongestAction() const { return strongestAction; }
    int GetTimeout() const { return timeout; }
    const std::vector<std::unique_ptr<CDNSBlockZone>>& IPZones() const { return ipZones; }
    const std::vector<std::unique_ptr<CDNSBlockZone>>& NameZones() const { return nameZones; }

    // Asks the servers in turn for the address of each name, all names at
    // once (up to kQueriesPerWorker): the answer's addresses folded into one
    // (net/dnsbl_list.cpp says how), a name without address, or a failure
    // asked again a minute later.
    CLookupOutcome Answer(CLookupThread& worker, int kind, const std::string& name) override;
    void AnswerBatch(CLookupThread& worker, const std::vector<CLookupQuestion>& questions,
                     std::vector<CLookupOutcome>& outcomes) override;

private:
    // The cached answer for the query name: kBlockListed with the address,
    // kBlockWaiting, or kBlockNotListed for a name without an address or a
    // failure.
    int AskZone(const std::string& query, uint32_t* address);
    // Whether the answer is a list's error code (127.255.255.0/24); logs it
    // once per zone and interval.
    bool IsErrorAnswer(CDNSBlockZone& zone, const std::string& query, uint32_t address);
    static CLookupOutcome FailedOutcome();
    // The outcome a reply gives: true for addresses or a name without any;
    // false for a failure another server may not share.
    static bool ReadReply(const CStr& reply, CLookupOutcome& outcome);

    const int timeout;
    int strongestAction = 0;
    std::vector<std::unique_ptr<CDNSBlockZone>> ipZones;
    std::vector<std::unique_ptr<CDNSBlockZone>> nameZones;
    CLog* log = nullptr;
    std::mutex serverLock;  // guards servers and port
    std::shared_ptr<const std::vector<std::string>> servers;
    int port = 53;
};
