// The query port's requests.
#include "archivestore/archive_query_server.h"

#include "archivestore/archive_index_server.h"
#include "archivestore/archive_index.h"
#include "archivestore/archive_query.h"
#include "archivestore/archive_store.h"
#include "archivestore/pack_reader.h"
#include "foundation/markup_escape.h"
#include "net/archiveproto/archive_proto.h"
#include "net/http_request.h"

namespace {

constexpr const char kFetchFailed[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<response/>";

// A reference as the client sends it: 1 to 19 digits within 63 bits.
bool ParseArchiveRef(const char* text, int64_t& ref)
{
    size_t length = text ? strlen(text) : 0;
    if (length == 0 || length > 19)
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value > static_cast<uint64_t>(INT64_MAX))
        return false;
    ref = static_cast<int64_t>(value);
    return true;
}

std::string QueryError(const std::string& text)
{
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<results total=\"0\"";
    AppendXmlAttribute(body, "error", text);
    return body + "/>";
}


}  // namespace

int CArchiveQueryServer::Fetch(const char* refText, CSendBuffer* out)
{
    int64_t ref = 0;
    if (!ParseArchiveRef(refText, ref))
        return WriteArchiveAnswer(out, 400, kFetchFailed);
    FetchedMessage message;
    int rc = store.Index().Find(ref, message);
    if (rc == kStoreNotFound)
        return WriteArchiveAnswer(out, 404, kFetchFailed);
    PackRecordInfo info;
    std::string raw;
    if (rc != kStoreOk || ReadPackRecord(store.PacksFd(), message.pack, message.offset, info, raw) != kStoreOk)
        return WriteArchiveAnswer(out, 500, kFetchFailed);
    std::string recipients;
    for (const std::string& recipient : message.recipients) {
        if (!recipients.empty())
            recipients += ", ";
        recipients += recipient;
    }
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<response><result";
    AppendXmlAttribute(body, "ref", std::to_string(ref));
    AppendXmlAttribute(body, "from", message.from);
    AppendXmlAttribute(body, "rcpt", recipients);
    AppendXmlAttribute(body, "date", std::to_string(message.sent));
    AppendXmlAttribute(body, "size", std::to_string(message.size));
    AppendXmlAttribute(body, "bytes", std::to_string(raw.size()));
    body += "><![CDATA[";
    body += raw;
    body += "]]></result></response>";
    return WriteArchiveAnswer(out, 200, body);
}

int CArchiveQueryServer::Search(CHTTPRequest* request, CSendBuffer* out)
{
    ArchiveQuery query;
    std::string error;
    if (!ReadArchiveQuery(request, query, error))
        return WriteArchiveAnswer(out, 400, QueryError("bad " + error));
    if (!query.content.empty())
        return WriteArchiveAnswer(out, 400, QueryError("full-text search is not available"));
    const char* index = request->GetParam(5, "index", 1);
    if (index && strcmp(index, "eml") != 0)
        return WriteArchiveAnswer(out, 400, QueryError("unknown index"));
    int64_t total = 0;
    std::vector<ArchiveQueryRow> rows;
    if (store.Index().Query(query, time(nullptr), total, rows) != kStoreOk)
        return WriteArchiveAnswer(out, 503, QueryError("the query did not complete"));
    return WriteArchiveAnswer(out, 200, FormatArchiveResults(query, total, rows));
}

CArchiveQueryServer::CArchiveQueryServer(CArchiveStore& owner)
    : CHTTPServer("QueryServer", 64, kArchiveQueryPort), store(owner)
{
    maxBodyBytes = 65536;
    authenticates = 0;
}

int CArchiveQueryServer::HandleRequest(CWebSession*, CHTTPRequest* request, CSendBuffer* out, int*)
{
    request->ParseURL();
    const char* action = request->GetParam(6, "action", 1);
    if (action && strcmp(action, "status") == 0)
        return WriteArchiveAnswer(out, 200, FormatArchiveStoreStatus(store.Status()));
    if (action && strcmp(action, "emlget") == 0)
        return Fetch(request->GetParam(3, "ref", 1), out);
    if (action && strcmp(action, "query") == 0)
        return Search(request, out);
    return WriteArchiveAnswer(out, 400, QueryError("unknown action"));
}
