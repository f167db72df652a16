// The route statistics of the user database: counting messages per sender
// and recipient (in the database's batch, or queued for a thread of their
// own), their marks, the queries of the automatic white list and the expiry
// of old routes.
#pragma once

#include "storage/sql_statement.h"
#include "users/route_counter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLog;
class CSQLDatabase;
class CUserDatabase;

class CUserRoutes {
public:
    // database: the owner, whose connection, batch and clock the routes use.
    explicit CUserRoutes(CUserDatabase& database);
    CUserRoutes(const CUserRoutes&) = delete;
    CUserRoutes& operator=(const CUserRoutes&) = delete;
    ~CUserRoutes();

    // Prepares the expiry's statements on the owner's open connection.
    void Prepare(CSQLDatabase* connection);

    // Route expiry in days; 0 or less: never pruned.
    void SetRouteExpiry(int32_t inboundDays, int32_t outboundDays);

    // Counts one message from sender to recipient; 0 or kUsersDatabaseError.
    // Counts are batched, and the batch is committed by the first deferred
    // write or CommitPendingWrites that finds it older than
    // kCommitWaitSeconds, so other programs are not locked out of the file
    // for long.
    int AddRoute(bool replaceFlags, const char* sender, const char* recipient, int32_t size, int32_t flags);
    // Hands the counts of QueueRoute to a thread of their own with a
    // connection of its own to the file (CRouteCounter), so that the caller
    // of QueueRoute never waits on the file or its commit. After the
    // database's Open and SetClock. kUsersOk, or kUsersDatabaseError when no
    // connection or thread could be had (QueueRoute then counts as AddRoute does).
    int StartRouteCounter();
    // Counts one message from sender to recipient: queued for the route
    // counter's thread when it runs, which commits the counts once the
    // oldest has waited kCommitWaitSeconds, and at the end; otherwise
    // AddRoute. kUsersOk when queued.
    int QueueRoute(bool replaceFlags, const char* sender, const char* recipient, int32_t size, int32_t flags);
    // Has the route counter commit the counts it holds now and waits for
    // that attempt: true when they were committed, or without a counter.
    bool FlushRouteCounts();
    // Counts each in one transaction of this connection and commits it,
    // with the connection's other deferred writes. kUsersOk when committed
    // (a count the file refuses, as for an address that is none, left out);
    // kUsersDatabaseError when the transaction could not begin or commit:
    // then nothing was counted.
    int CountRoutes(const std::vector<RouteCount>& counts);
    // Clears the mask's bits of the routes between sender and recipient,
    // either of which may be "*" for every address (an empty one stands for
    // the placeholder). The counts queued before are committed first, so
    // that none sets the bits again afterwards. 0 when the statement ran,
    // else kUsersDatabaseError.
    int ClearRouteFlags(const char* sender, const char* recipient, int32_t mask);
    // Whether a route marked 0x100 (flags 256 to 259) runs between the two
    // addresses; a null or empty one is not restricted.
    bool HasRoute(const char* sender, const char* recipient);
    // Whether an outbound route (flags 1, 257 or 513) leads to address.
    bool RouteExistsForAddress(const char* address);
    // Appends the senders and/or recipients of the routes marked 0x100 (one
    // entry per address when only one list is asked for). kUsersOk,
    // kUsersNotFound, kUsersDatabaseError; kUsersBadArgument without lists.
    int GetRouteAddresses(std::vector<std::string>* senders, std::vector<std::string>* recipients);
    // 1 when at least 50 routes of a direction that expires have expired;
    // checked at most every kPruneCheckSeconds.
    int PruneRoutesPeriodic(int64_t now);
    static constexpr int64_t kPruneCheckSeconds = 900;
    // Prunes up to 100 expired routes of each direction, then every address
    // nothing refers to; failures are written to log (may be null). 0 or
    // kUsersDatabaseError.
    int PruneRoutes(CLog* log);
    // Deletes up to batch expired routes of one direction: 0 when one was
    // deleted (or the direction never expires), else kUsersDatabaseError.
    int PruneInboundRoutes(int64_t now, int32_t batch);
    int PruneOutboundRoutes(int64_t now, int32_t batch);

    // The address standing for an unknown internal sender, and for any
    // other unknown sender or recipient.
    static constexpr const char* kInternalPlaceholder = "internal-sender@localhost.invalid";
    static constexpr const char* kExternalPlaceholder = "external-address@localhost.invalid";

private:
    // The first steps of counting and clearing a route: the texts cut,
    // placeholders for empty ones, the ids of valid addresses (0 for "*"
    // when anyAllowed, or for an invalid address). kRouteNothing when both
    // texts are empty.
    int RouteEnds(const char* sender, const char* recipient, int32_t flags, bool anyAllowed, int64_t* fromId,
                  int64_t* toId);
    static constexpr int kRouteNothing = 1;
    // The statements of AddRoute, in the open batch: kUsersOk,
    // kRouteNothing, kUsersDatabaseError.
    int WriteRoute(bool replaceFlags, const char* sender, const char* recipient, int32_t size, int32_t flags);
    int PruneDirection(CSQLStatement& select, int32_t days, int64_t now, int32_t batch);

    CUserDatabase& database_;
    std::unique_ptr<CRouteCounter> routeCounter_;  // null until started
    int32_t inboundDays_ = 30;
    int32_t outboundDays_ = 0;
    int64_t lastPruneCheck_ = 0;
    CSQLStatement routeDelete_, inboundSelect_, outboundSelect_;
};
