/*
 * Keeps message statistics per sender and recipient in tabRouteStats, whose rows hold two ids
 * pointing into tabEA. AddRoute and CountRoutes both count through WriteRoute, which resolves the
 * addresses with RouteEnds, updates or inserts the row and, after an insert, may delete a few
 * expired ones. QueueRoute hands its count to the route counter once StartRouteCounter has
 * succeeded and falls back to AddRoute until then. Expiry runs on the three statements kept by
 * Prepare, so Prepare has to come before pruning; the other statements go through the owner
 * database.
 */
#include "core/logs/log.h"
#include "message/email_address.h"
#include "storage/sql_result.h"
#include "users/user_routes.h"

#include "users/user_database.h"
#include "users/user_text.h"
#include "users/users_result.h"

CUserRoutes::CUserRoutes(CUserDatabase& database) : database_(database) {}

CUserRoutes::~CUserRoutes() = default;

void CUserRoutes::Prepare(CSQLDatabase* connection)
{
    routeDelete_.SetSz("DELETE FROM tabRouteStats WHERE idRFrom=$_PRM1 AND idRTo=$_PRM2;");
    // The flag lists match whole values, not bits: 258 is 256+2 and 514 is 512+2, so these marked
    // routes expire as inbound, like plain 2 and 0. Values in neither list, such as 256 or 259,
    // are not selected and therefore never expire here.
    inboundSelect_.SetSz("SELECT idRFrom,idRTo FROM tabRouteStats WHERE nRLastUsed<$_PRM1 AND nRFlags IN "
                         "(258,514,2,0) LIMIT $_PRM2;");
    outboundSelect_.SetSz("SELECT idRFrom,idRTo FROM tabRouteStats WHERE nRLastUsed<$_PRM1 AND nRFlags IN "
                          "(257,513,1) LIMIT $_PRM2;");
    routeDelete_.Prepare(connection, 0);
    inboundSelect_.Prepare(connection, 0);
    outboundSelect_.Prepare(connection, 0);
}

void CUserRoutes::SetRouteExpiry(int32_t inboundDays, int32_t outboundDays)
{
    inboundDays_ = inboundDays;
    outboundDays_ = outboundDays;
    // The counter works through a CUserDatabase of its own, so new limits must be passed on to it.
    if (routeCounter_)
        routeCounter_->SetRouteExpiry(inboundDays, outboundDays);
}

int CUserRoutes::RouteEnds(const char* sender, const char* recipient, int32_t flags, bool anyAllowed,
                             int64_t* fromId, int64_t* toId)
{
    *fromId = *toId = 0;
    std::string from = RouteAddressText(sender);
    std::string to = RouteAddressText(recipient);
    if (from.empty() && to.empty())
        return kRouteNothing;
    database_.Lock();
    // The test is for equality, not for the bit: flags 1 selects the internal placeholder, while 3
    // or 257 select the external one. ClearRouteFlags passes its mask here, so the same choice
    // depends on the mask.
    if (from.empty())
        from = flags == 1 ? kInternalPlaceholder : kExternalPlaceholder;
    if (to.empty())
        to = kExternalPlaceholder;
    for (auto [text, id] : {std::pair{&from, fromId}, std::pair{&to, toId}}) {
        if (anyAllowed && *text == "*")
            continue;
        // An invalid address, or one whose lookup fails, ends with id 0, which WriteRoute refuses.
        if (IsValidAddressText(*text, false) && !database_.GetEmailAddressId(text->c_str(), id))
            *id = 0;
    }
    return kUsersOk;
}

int CUserRoutes::AddRoute(bool replaceFlags, const char* sender, const char* recipient, int32_t size, int32_t flags)
{
    const int result = WriteRoute(replaceFlags, sender, recipient, size, flags);
    // Two empty addresses count as success, and the deferred batch is left alone because nothing
    // was written.
    if (result == kRouteNothing)
        return kUsersOk;
    return result == kUsersOk ? database_.WriteDeferred() : result;
}

int CUserRoutes::StartRouteCounter()
{
    if (routeCounter_)
        return kUsersOk;
    if (!database_.db_ || !database_.db_->IsOpen())
        return kUsersDatabaseError;
    auto own = std::make_unique<CUserDatabase>();
    if (own->Open(database_.folder_.c_str(), database_.name_.c_str()) != kUsersOk || !own->Database() ||
        !own->Database()->IsOpen())
        return kUsersDatabaseError;
    auto counter = std::make_unique<CRouteCounter>(std::move(own), database_.clock_);
    counter->SetRouteExpiry(inboundDays_, outboundDays_);
    if (!counter->Start())
        return kUsersDatabaseError;
    // The counter is stored only after it has started, so a failure on the way leaves the pointer
    // null and QueueRoute keeps counting directly.
    routeCounter_ = std::move(counter);
    return kUsersOk;
}

int CUserRoutes::QueueRoute(bool replaceFlags, const char* sender, const char* recipient, int32_t size,
                              int32_t flags)
{
    if (!routeCounter_)
        return AddRoute(replaceFlags, sender, recipient, size, flags);
    // Null texts become empty ones because the queued entry outlives this call and keeps its own
    // strings; RouteEnds later treats empty as missing.
    routeCounter_->Add({replaceFlags, sender ? sender : "", recipient ? recipient : "", size, flags});
    return kUsersOk;
}

bool CUserRoutes::FlushRouteCounts()
{
    return !routeCounter_ || routeCounter_->Flush();
}

int CUserRoutes::CountRoutes(const std::vector<RouteCount>& counts)
{
    if (!database_.db_ || !database_.db_->IsOpen() || !SqlSucceeded(database_.db_->BatchBegin()))
        return kUsersDatabaseError;
    // Results are ignored on purpose of the loop's contract: one refused count must not stop those
    // after it.
    for (const RouteCount& count : counts)
        WriteRoute(count.replaceFlags, count.sender.c_str(), count.recipient.c_str(), count.size, count.flags);
    // The commit also takes the connection's earlier deferred writes, so no batch is left waiting.
    database_.pendingSince_ = 0;
    if (SqlSucceeded(database_.db_->BatchCommit()))
        return kUsersOk;
    // A commit that failed may leave the transaction open: nothing of it
    // is kept, so that the counts can be written again.
    database_.db_->Rollback();
    return kUsersDatabaseError;
}

int CUserRoutes::WriteRoute(bool replaceFlags, const char* sender, const char* recipient, int32_t size,
                              int32_t flags)
{
    int64_t fromId = 0, toId = 0;
    int ends = RouteEnds(sender, recipient, flags, false, &fromId, &toId);
    if (ends == kRouteNothing)
        return kRouteNothing;
    if (fromId == 0 || toId == 0)
        return kUsersDatabaseError;
    // 3840 is 0xF00, so without replaceFlags the stored bits 8 to 11 survive while the lower ones
    // are overwritten: a stored 258 counted with flags 1 becomes (258&3840)|1 = 257. With
    // replaceFlags the same count stores plain 1 and the mark is lost.
    const char* update = replaceFlags ? "UPDATE tabRouteStats SET nRCount=nRCount+1,nRLastUsed=?1,nRSize=nRSize+?2,"
                                        "nRFlags=?3 WHERE idRFrom=?4 AND idRTo=?5;"
                                      : "UPDATE tabRouteStats SET nRCount=nRCount+1,nRLastUsed=?1,nRSize=nRSize+?2,"
                                        "nRFlags=(nRFlags&3840)|?3 WHERE idRFrom=?4 AND idRTo=?5;";
    // Both statements share this list through numbered parameters, so its order must match ?1 to
    // ?5 in each; the insert merely names ?4 and ?5 first.
    std::vector<int64_t> values = {NowSeconds(), size, flags, fromId, toId};
    int step = 0;
    database_.RunKeptNumbers(update, values, &step);
    if (step != kSqlDone)
        return kUsersDatabaseError;
    // No changed row means the pair is new, and only then does the insert run. This keeps a
    // repeated pair in one row with a growing count.
    if (database_.db_->Changes() > 0)
        return kUsersOk;
    database_.RunKeptNumbers(
        "INSERT INTO tabRouteStats (idRFrom,idRTo,nRCount,nRLastUsed,nRSize,nRFlags) VALUES (?4,?5,1,?1,?2,?3);",
        values, &step);
    if (step != kSqlDone)
        return kUsersDatabaseError;
    // Only an insert makes the table grow, so only an insert pays for pruning, at most 10 rows.
    // Bit 2 is tested first: flags 3 prune inbound routes, flags 0 neither direction. The outcome
    // does not affect the count's result.
    if (flags & 2)
        PruneInboundRoutes(NowSeconds(), 10);
    else if (flags & 1)
        PruneOutboundRoutes(NowSeconds(), 10);
    return kUsersOk;
}

int CUserRoutes::ClearRouteFlags(const char* sender, const char* recipient, int32_t mask)
{
    FlushRouteCounts();
    int64_t fromId = 0, toId = 0;
    if (RouteEnds(sender, recipient, mask, true, &fromId, &toId) == kRouteNothing)
        return kUsersOk;
    // With no id at all the update would run over the whole table, so "*" for both ends is
    // refused.
    if (fromId == 0 && toId == 0)
        return kUsersDatabaseError;
    std::string text = "UPDATE tabRouteStats SET nRFlags=nRFlags&~?1 WHERE (nRFlags&?1)<>0";
    std::vector<std::string> values = {std::to_string(mask)};
    // Parameter numbers follow the list's size: with both ids the conditions use ?2 and ?3, and
    // with "*" as sender the recipient gets ?2. ?1 stays the mask.
    for (auto [column, id] : {std::pair{"idRFrom", fromId}, std::pair{"idRTo", toId}}) {
        if (id == 0)
            continue;
        values.push_back(std::to_string(id));
        text += std::string(" AND ") + column + "=?" + std::to_string(values.size());
    }
    text += ";";
    CSQLStatement write;
    if (database_.Run(write, text.c_str(), values) != kSqlDone)
        return kUsersDatabaseError;
    return database_.WriteDeferred();
}

bool CUserRoutes::HasRoute(const char* sender, const char* recipient)
{
    std::string text = "SELECT nRCount,nRFlags FROM tabRouteStats WHERE nRFlags IN (256,257,258,259)";
    std::vector<std::string> values;
    // An address that tabEA does not hold makes the subquery NULL, which equals nothing, so the
    // answer is false. With both ends left out, the query asks whether a marked route exists at
    // all.
    for (auto [column, address] : {std::pair{"idRFrom", sender}, std::pair{"idRTo", recipient}}) {
        if (!address || !*address)
            continue;
        values.push_back(LowerAddress(address));
        text += std::string(" AND ") + column + "=(SELECT uidEA FROM tabEA WHERE szEAEmail=?" +
                std::to_string(values.size()) + ")";
    }
    text += " LIMIT 1;";
    CSQLStatement query;
    return database_.Run(query, text.c_str(), values) == kSqlRow;
}

bool CUserRoutes::RouteExistsForAddress(const char* address)
{
    CSQLStatement query;
    return database_.Run(query,
               "SELECT tabRouteStats.nRCount FROM tabRouteStats JOIN tabEA AS tabTo ON tabTo.uidEA=tabRouteStats.idRTo "
               "WHERE tabTo.szEAEmail=?1 AND tabRouteStats.nRFlags IN (1,257,513) LIMIT 1;",
               {LowerAddress(address)}) == kSqlRow;
}

int CUserRoutes::GetRouteAddresses(std::vector<std::string>* senders, std::vector<std::string>* recipients)
{
    if (!senders && !recipients)
        return kUsersBadArgument;
    std::string text = "SELECT tabRouteStats.nRCount,tabRouteStats.nRFlags";
    if (recipients)
        text += ",tabTo.szEAEmail AS szTo";
    if (senders)
        text += ",tabFrom.szEAEmail AS szFrom";
    text += " FROM tabRouteStats JOIN tabEA AS tabTo ON tabTo.uidEA=tabRouteStats.idRTo JOIN tabEA AS tabFrom ON "
            "tabFrom.uidEA=tabRouteStats.idRFrom WHERE tabRouteStats.nRFlags BETWEEN 256 AND 259";
    // With both lists there is no grouping: each route appends one entry to both, so the entries
    // added by this call pair up by position and addresses may repeat.
    if (recipients && !senders)
        text += " GROUP BY tabRouteStats.idRTo";
    else if (senders && !recipients)
        text += " GROUP BY tabRouteStats.idRFrom";
    text += ";";
    CSQLStatement query;
    int step = database_.Run(query, text.c_str(), {});
    if (step == kSqlDone)
        return kUsersNotFound;
    if (step != kSqlRow)
        return kUsersDatabaseError;
    for (; step == kSqlRow; step = query.Next()) {
        for (auto [list, column] : {std::pair{recipients, "szTo"}, std::pair{senders, "szFrom"}}) {
            if (list)
                list->push_back(query.GetText(column) ? query.GetText(column) : "");
        }
    }
    // A failure midway returns an error, but the entries appended before it stay in the lists.
    return step == kSqlDone ? kUsersOk : kUsersDatabaseError;
}

int CUserRoutes::PruneDirection(CSQLStatement& select, int32_t days, int64_t now, int32_t batch)
{
    if (days <= 0)
        return kUsersOk;
    if (!select.IsPrepared())
        return kUsersDatabaseError;
    select.BindReset();
    // The widening matters because days times 86400 exceeds 32 bits from 24856 days on. For 30
    // days the cutoff is now - 2592000, and a route last used exactly then is still kept.
    select.BindInt64(1, now - static_cast<int64_t>(days) * 86400);
    select.BindInt(2, batch);
    std::vector<std::pair<int64_t, int64_t>> pairs;
    // The pairs are collected and the select is reset before deleting, so that no rows vanish from
    // the table under an open cursor.
    for (int step = select.Next(); step == kSqlRow; step = select.Next())
        pairs.emplace_back(select.GetInt64(0), select.GetInt64(1));
    select.RowReset();
    // One successful delete is enough for kUsersOk. Finding nothing expired gives
    // kUsersDatabaseError, the same as when the deletes fail.
    int result = kUsersDatabaseError;
    for (const auto& [from, to] : pairs) {
        routeDelete_.BindReset();
        routeDelete_.BindInt64(1, from);
        routeDelete_.BindInt64(2, to);
        if (routeDelete_.Next() == kSqlDone)
            result = kUsersOk;
        routeDelete_.RowReset();
    }
    return result;
}

int CUserRoutes::PruneInboundRoutes(int64_t now, int32_t batch)
{
    return PruneDirection(inboundSelect_, inboundDays_, now, batch);
}

int CUserRoutes::PruneOutboundRoutes(int64_t now, int32_t batch)
{
    return PruneDirection(outboundSelect_, outboundDays_, now, batch);
}

int CUserRoutes::PruneRoutesPeriodic(int64_t now)
{
    // A call that comes too early returns before the time is stored, so frequent calls do not push
    // the next check back.
    if (!database_.db_ || !database_.db_->IsOpen() || now - lastPruneCheck_ <= kPruneCheckSeconds)
        return 0;
    bool due = false;
    for (auto [select, days] : {std::pair{&inboundSelect_, inboundDays_}, std::pair{&outboundSelect_, outboundDays_}}) {
        if (due || days <= 0 || !select->IsPrepared())
            continue;
        select->BindReset();
        select->BindInt64(1, now - static_cast<int64_t>(days) * 86400);
        // The limit of 55 lies just above the threshold of 50, so the count can reach it without
        // walking through every expired route.
        select->BindInt(2, 55);
        int rows = 0;
        for (int step = select->Next(); step == kSqlRow; step = select->Next())
            rows++;
        select->RowReset();
        due = rows >= 50;
    }
    lastPruneCheck_ = now;
    return due ? 1 : 0;
}

int CUserRoutes::PruneRoutes(CLog* log)
{
    if (!database_.db_ || !database_.db_->IsOpen())
        return kUsersDatabaseError;
    auto note = [log](const char* text) {
        if (log)
            log->Write(kLogMessage, kLogDebug, text);
    };
    database_.Lock();
    int64_t now = database_.clock_();
    int inbound = PruneInboundRoutes(now, 100);
    if (inbound == kUsersDatabaseError)
        note("Could not vacuum inbound/relay routes");
    int outbound = PruneOutboundRoutes(now, 100);
    if (outbound == kUsersDatabaseError)
        note("Could not vacuum outbound routes");
    // A direction that never expires reports kUsersOk, so with the default of 0 outbound days the
    // address cleanup below is reached even when no inbound route was deleted.
    if (inbound != kUsersOk && outbound != kUsersOk) {
        database_.WriteDeferred();
        return outbound;
    }
    CSQLStatement write;
    // nEARefs is kept by the triggers set up in CUserSchema, so 0 means that no route, user, alias
    // or sender-list row points at the address.
    if (database_.Run(write, "DELETE FROM tabEA WHERE nEARefs=0;", {}) != kSqlDone) {
        note("Could not vacuum route email addresses");
        database_.WriteDeferred();
        return kUsersDatabaseError;
    }
    return database_.WriteDeferred();
}
