// The request a query's criteria make.
#include "archive/archive_query.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/text/string_trim.h"
#include "users/user_record.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool Given(const char* text)
{
    return text && *text;
}

// The encoder's buffer is released with free; a null result becomes an empty string, so callers
// see no difference from empty text.
std::string Encoded(std::string_view text)
{
    std::unique_ptr<char, decltype(&free)> encoded(URLEncode(static_cast<int32_t>(text.size()), text.data()), &free);
    return encoded ? std::string(encoded.get()) : std::string();
}

// A null or empty value adds nothing, so criteria stays empty until a real criterion arrives. The
// name goes in unencoded and must bring its own "&" and "=".
void AddCriterion(std::string& criteria, const char* name, const char* value)
{
    if (!Given(value))
        return;
    criteria += name;
    criteria += Encoded(value);
}

int64_t Kilobytes(const char* text)
{
    return Given(text) ? strtoll(text, nullptr, 10) : 0;
}

// The user's aliases, then the addresses of "archivealias", each encoded,
// joined with ",".
std::string RestrictionList(CUserRecord& user)
{
    std::vector<std::string> addresses;
    if (const std::vector<std::string>* aliases = user.GetAliases(0))
        addresses = *aliases;
    const std::string extra = user.GetSetting("archivealias");
    // The "<=" lets the last piece through: for "a,b" start runs 0, 2, then 4 and stops. An empty
    // setting yields one empty address, skipped below.
    for (size_t start = 0; start <= extra.size();) {
        size_t comma = extra.find(',', start);
        if (comma == std::string::npos)
            comma = extra.size();
        addresses.emplace_back(TrimmedView(std::string_view(extra).substr(start, comma - start), kTrimSpaceTab));
        start = comma + 1;
    }
    std::string list;
    for (const std::string& address : addresses) {
        if (address.empty())
            continue;
        if (!list.empty())
            list += ',';
        list += Encoded(address);
    }
    return list;
}

}  // namespace

std::string ArchiveQueryPath(const char* sort, int64_t batchStart, int64_t batchLength)
{
    std::string path = "/?action=query&flags=255&index=eml&sort=";
    if (sort)
        path += Encoded(sort);
    path += "&batchstart=" + std::to_string(batchStart);
    if (batchLength != 0)
        path += "&batchlength=" + std::to_string(batchLength);
    return path;
}

bool BuildArchiveQueryRequest(const CArchiveQuery& query, time_t now, std::string& path, std::string& criteria)
{
    path = ArchiveQueryPath(query.sort, query.batchStart, query.batchLength);

    criteria.clear();
    AddCriterion(criteria, "&content=", query.content);
    AddCriterion(criteria, "&subject=", query.subject);
    // A zero dateMax leaves the range open at the top, while a zero dateMin starts it at 0. With
    // both zero no date is added, even when enabled.
    if (query.dateEnabled && (query.dateMin != 0 || query.dateMax != 0))
        criteria += "&date=" + std::to_string(static_cast<int64_t>(query.dateMin)) + "-" +
                    std::to_string(query.dateMax != 0 ? static_cast<int64_t>(query.dateMax) : kArchiveQueryOpenDate);
    if (Given(query.sizeMin) || Given(query.sizeMax)) {
        int64_t low = Kilobytes(query.sizeMin);
        int64_t high = Kilobytes(query.sizeMax);
        if (low != 0 || high != 0) {
            low *= 1024;
            high *= 1024;
            // After scaling to bytes, "10" and "20" give 10240-20480; "10" and "5" give 10240 up
            // to the open limit, as does a missing maximum.
            if (high == 0 || high < low)
                high = kArchiveQueryOpenSize;
            criteria += "&size=" + std::to_string(low) + "-" + std::to_string(high);
        }
    }
    AddCriterion(criteria, "&rcpt=", query.recipient);
    AddCriterion(criteria, "&sndr=", query.sender);
    // Must run before the restriction is appended, which would make criteria non-empty and
    // suppress the default span.
    if (criteria.empty())
        criteria = "&date=" + std::to_string(static_cast<int64_t>(now) - kArchiveQueryDefaultSpan) + "-" +
                   std::to_string(static_cast<int64_t>(now));
    // A null user means no restriction. On false, path and criteria are already filled but lack
    // the restriction, so the caller must not send them.
    if (query.user) {
        if (!query.user->GetSettingBool("archivereview"))
            return false;
        criteria += "&restrict=" + RestrictionList(*query.user);
    }
    return true;
}

// Sort and batch values don't count. An enabled date counts even when both its ends are zero.
bool ArchiveCriteria::Any() const
{
    return !content.empty() || !subject.empty() || !recipient.empty() || !sender.empty() ||
           (!sizeMin.empty() && sizeMin != "0") || (!sizeMax.empty() && sizeMax != "0") || dateEnabled;
}

// The query borrows pointers into these strings, so this object must outlive it and stay unchanged
// meanwhile. The query's user is not set here; the caller sets it separately.
void ArchiveCriteria::Fill(CArchiveQuery& query) const
{
    query.content = content.c_str();
    query.subject = subject.c_str();
    query.recipient = recipient.c_str();
    query.sender = sender.c_str();
    query.sizeMin = sizeMin.c_str();
    query.sizeMax = sizeMax.c_str();
    query.dateEnabled = dateEnabled;
    query.dateMin = dateMin;
    query.dateMax = dateMax;
    query.sort = sort.c_str();
    query.batchStart = batchStart;
    query.batchLength = batchLength;
}
