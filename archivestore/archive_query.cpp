// Reading query parameters and writing the results.
#include "archivestore/archive_query.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "net/archiveproto/archive_proto.h"
#include "net/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// A null from GetParam becomes an empty string, so callers cannot tell a missing parameter from an
// empty one. The text is copied into the returned string.
std::string QueryParam(CHTTPRequest* request, const char* name, int decode)
{
    const char* value = request->GetParam(static_cast<int>(strlen(name)), name, decode);
    return value ? value : "";
}

// %XX and '+' of one restrict item, which is split before decoding.
std::string DecodeRestrictItem(std::string_view item)
{
    std::string out;
    for (size_t i = 0; i < item.size(); ++i) {
        // Both digits must lie inside the item and be hex, which also keeps std::stoi from
        // throwing. A broken escape such as "%2" or "%zz" falls to the else branch and keeps its
        // percent sign.
        if (item[i] == '%' && i + 2 < item.size() && std::isxdigit(static_cast<unsigned char>(item[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(item[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(item.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(item[i] == '+' ? ' ' : item[i]);
        }
    }
    return out;
}

}  // namespace

bool ReadStrictDecimal(std::string_view text, int64_t& value)
{
    // Eighteen digits reach at most 999999999999999999, which fits int64_t, so the loop needs no
    // overflow check.
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        // Signs and spaces are refused too. On failure value holds what was read so far: "12x"
        // returns false and leaves 12.
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "lo-hi", swapped when out of order.
bool ReadStrictRange(std::string_view text, std::pair<int64_t, int64_t>& range)
{
    // The split is at the first dash, and both halves must be plain decimals: "20-10" gives 10 to
    // 20, while "5-", "-5" and "1-2-3" are refused.
    size_t dash = text.find('-');
    if (dash == std::string_view::npos || !ReadStrictDecimal(text.substr(0, dash), range.first) ||
        !ReadStrictDecimal(text.substr(dash + 1), range.second))
        return false;
    if (range.first > range.second)
        std::swap(range.first, range.second);
    return true;
}

// On false, error holds the name of the refused parameter and query is only partly filled. An
// unknown sort key is not an error.
bool ReadArchiveQuery(CHTTPRequest* request, int64_t maxBatch, ArchiveQuery& query, std::string& error)
{
    query = ArchiveQuery();
    std::pair<int64_t, int64_t> range;
    std::string text = QueryParam(request, "date", 1);
    if (!text.empty()) {
        if (!ReadStrictRange(text, range)) {
            error = "date";
            return false;
        }
        query.date = range;
    }
    text = QueryParam(request, "size", 1);
    if (!text.empty()) {
        if (!ReadStrictRange(text, range)) {
            error = "size";
            return false;
        }
        query.size = range;
    }
    query.subject = QueryParam(request, "subject", 1);
    query.sender = AsciiLowerCopy(QueryParam(request, "sndr", 1));
    query.recipient = AsciiLowerCopy(QueryParam(request, "rcpt", 1));
    query.content = QueryParam(request, "content", 1);
    // Fetched with decode 0 so that an escaped comma does not split an item: "a%2Cb,c" gives "a,b"
    // and "c".
    std::string restrict = QueryParam(request, "restrict", 0);
    for (size_t start = 0; start < restrict.size();) {
        // For the last item find returns npos, which min cuts to the size; start then passes the
        // end and the loop stops.
        size_t end = std::min(restrict.find(',', start), restrict.size());
        // Lowercasing follows decoding so that escaped letters are folded too: "%41" becomes "A",
        // then "a".
        std::string item = AsciiLowerCopy(DecodeRestrictItem(std::string_view(restrict).substr(start, end - start)));
        if (!item.empty())
            query.restrict.push_back(item);
        start = end + 1;
    }
    // An empty or unknown key leaves the newest first.
    text = QueryParam(request, "sort", 1);
    static const char* const kSorts[] = {"date", "from", "to", "subject", "size", "weight"};
    // The leading '-' is dropped only for the lookup: "-size" matches "size", but query.sort keeps
    // "-size".
    std::string key = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    if (std::find_if(std::begin(kSorts), std::end(kSorts), [&](const char* s) { return key == s; }) !=
        std::end(kSorts))
        query.sort = text;
    return ReadArchiveBatch(request, maxBatch, query.start, query.length, error);
}

// An absent or empty parameter leaves start or length as the caller set it, so both need their
// defaults beforehand.
bool ReadArchiveBatch(CHTTPRequest* request, int64_t maxBatch, int64_t& start, int64_t& length, std::string& error)
{
    for (const char* name : {"batchstart", "batchlength"}) {
        std::string text = QueryParam(request, name, 1);
        int64_t value = 0;
        if (text.empty())
            continue;
        if (!ReadStrictDecimal(text, value)) {
            error = name;
            return false;
        }
        if (strcmp(name, "batchstart") == 0)
            start = std::min(value, kArchiveMaxBatchStart);
        else
            length = std::clamp<int64_t>(value, 1, std::max<int64_t>(maxBatch, 1));
    }
    return true;
}

std::string FormatArchiveResults(const ArchiveQuery& query, int64_t total, const std::vector<ArchiveQueryRow>& rows)
{
    // BeginArchiveResults gets the total apart from the number of rows in this batch. The element
    // it begins is closed after the loop, also when rows is empty.
    std::string out = BeginArchiveResults(total, rows.size(), query.start, query.sort);
    for (const ArchiveQueryRow& row : rows) {
        out += "<result";
        AppendXmlAttribute(out, "ref", std::to_string(row.ref));
        AppendXmlAttribute(out, "date", std::to_string(row.date));
        AppendXmlAttribute(out, "size", std::to_string(row.size));
        AppendXmlAttribute(out, "from", row.from);
        AppendXmlAttribute(out, "disp", row.display);
        AppendXmlAttribute(out, "to", row.to);
        AppendXmlAttribute(out, "subject", row.subject);
        AppendXmlAttribute(out, "attach", std::to_string(row.attach));
        out += "/>";
    }
    out += "</results>";
    return out;
}
