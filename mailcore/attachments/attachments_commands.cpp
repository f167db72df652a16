// The administration verbs of the Attachments process.
#include "core/service/admin_result.h"
#include "core/logs/log.h"
#include "core/xml/xml_document.h"
#include "host/admin_reply.h"
#include "mailcore/attachments/attach_download_page.h"
#include "mailcore/attachments/attach_index_query.h"
#include "mailcore/attachments/attachments.h"
#include "net/http_client.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "storage/bin_store.h"
#include "storage/storage_result.h"
#include "webbase/file_data_source.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

// Binds six verb names to handlers that take a request and a reply and return an admin status;
// what the caller sees is the text or data source a handler leaves in the reply. The list verb
// turns request parameters into a query to the archive store's HTTP port and passes the answer on
// unparsed. Statistics, fetch, delete and empty work directly on the store instead. That pointer
// is null before the first configuration: statistics and empty then still succeed, while fetch and
// delete answer kAdminNotHandled.
void CAttachments::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CAttachments> kVerbs[] = {
        {"GETATTACHSTORESTATISTICS", &CAttachments::StoreStatistics},
        {"ATTACHQUERYLIST", &CAttachments::AttachQueryList},
        {"ATTACHGETFILE", &CAttachments::AttachGetFile},
        {"ATTACHEMPTY", &CAttachments::AttachEmpty},
        {"ATTACHDELETE", &CAttachments::AttachDelete},
        {"ATTACHSEND", &CAttachments::AttachSend},
    };
    verbs.Add(*this, kVerbs);
}

int32_t CAttachments::StoreStatistics(CHTTPRequest*, CAdminReply* reply)
{
    reply->text.AppendFormat("<statistics time=\"%ld\">", static_cast<long>(std::time(nullptr)));
    // Without a store the reply is still well-formed: a statistics element that has its time and
    // no content.
    if (store)
        store->StatXML(reply->text);
    reply->text.AppendSz("</statistics>\r\n");
    return kAdminSuccess;
}

int32_t CAttachments::AttachEmpty(CHTTPRequest*, CAdminReply* reply)
{
    // A running expiry pass would only find its list gone.
    if (expiry)
        expiry->Stop();
    // A missing store counts as already empty and ends in kAdminSuccess.
    if (store && store->Clear(nullptr) != kStorageOk) {
        Log(kLogError, kLogGeneral, "The attachment store could not be emptied");
        reply->text.AppendSz("The attachment store could not be emptied");
        return kAdminInternal;
    }
    return kAdminSuccess;
}

// Sending stored attachments is not offered.
int32_t CAttachments::AttachSend(CHTTPRequest*, CAdminReply*)
{
    return kAdminInternal;
}

int32_t CAttachments::AttachQueryList(CHTTPRequest* request, CAdminReply* reply)
{
    // Apart from refused values, the outcome is kAdminSuccess even when the query fails; the
    // caller then gets an empty reply and the cause is in the log.
    if (!request)
        return kAdminSuccess;
    AttachQueryParams params;
    params.sbj = request->GetParamText("sbj");
    params.name = request->GetParamText("name");
    params.rcpt = request->GetParamText("rcpt");
    params.sndr = request->GetParamText("sndr");
    params.ctype = request->GetParamText("ctype");
    params.type = request->GetParamText("type");
    params.datemin = request->GetParamText("datemin");
    params.datemax = request->GetParamText("datemax");
    params.sizemin = request->GetParamText("sizemin");
    params.sizemax = request->GetParamText("sizemax");
    params.sort = request->GetParamText("sort");
    // Empty or non-numeric text gives 0, and parsing stops at the first character that is no
    // digit, so "25x" counts as 25.
    params.count = std::strtoll(request->GetParamText("count").c_str(), nullptr, 10);
    params.startfrom = std::strtoll(request->GetParamText("startfrom").c_str(), nullptr, 10);
    std::string conditions, path;
    int32_t built = BuildAttachQuery(params, conditions, path);
    // Refusal comes before the URL is put together, so a refused value is never sent to the
    // archive store.
    if (built == kAttachQueryRefused) {
        Log(kLogWarning, kLogGeneral, "Query refused: a value holds ']', '{', '}', a double quote or ' and '");
        reply->text.AppendSz("Query value refused");
        return kAdminBadParameter;
    }
    if (built == kAttachQueryEmpty)
        return kAdminSuccess;
    Log(kLogMessage, kLogDebug, "Performing query '%s'", conditions.c_str());
    Log(kLogMessage, kLogDebug, "Query: %s", path.c_str());

    CHTTPClient client;
    std::string url = "http://" + std::string(location.host.data && *location.host.data ? location.host.data : "127.0.0.1") +
                      ":" + std::to_string(location.queryPort) + path;
    client.SetURL(url.c_str());
    CStr* header = nullptr;
    CStr* body = nullptr;
    int status = client.Request(&header, &body, 120, 240);
    // Request hands back raw pointers; the owners free both strings on every way out, while body
    // stays usable below.
    std::unique_ptr<CStr> headerOwner(header), bodyOwner(body);
    // A 200 with an empty body matches neither branch: nothing is logged and the reply stays
    // empty.
    if (status == 200 && body && body->length > 0) {
        reply->text.Append(body->length, body->data);
        CLog* log = GetLog();
        // The reply is already filled, so this parse serves diagnosis alone and its cost is spared
        // unless debug warnings are logged. Opening the file truncates it, so xmlerr.txt holds
        // just the latest bad answer.
        if (log && log->Passes(kLogWarning, kLogDebug)) {
            CXMLDocument document;
            CStr error;
            if (document.Parse(body->length, body->data, &error) == kXMLParseError) {
                Log(kLogWarning, kLogDebug, "Query '%s' returned unparseable xml: %s, saved as xmlerr.txt",
                    conditions.c_str(), error.data ? error.data : "");
                std::ofstream(FolderPath("xmlerr.txt"), std::ios::binary).write(body->data, body->length);
            }
        }
    } else if (status != 200) {
        CStr text;
        if (status == -1)
            text.AppendSz("Connect failed");
        else
            HTTPStatusText(status, text, 0);
        Log(kLogWarning, kLogCritical, "Query '%s' failed: %s", conditions.c_str(), text.data ? text.data : "");
    }
    return kAdminSuccess;
}

int32_t CAttachments::AttachGetFile(CHTTPRequest* request, CAdminReply* reply)
{
    std::string id = request ? request->GetParamText("uid") : std::string();
    if (id.empty() || !store)
        return kAdminNotHandled;
    CBinStore::FileInfo info;
    int32_t found = store->GetFileInfo(id.c_str(), info);
    // The known failures are mapped first and anything else but kStorageOk becomes kAdminInternal,
    // so info is read below only after a successful lookup.
    if (found == kBinFileFailed || found == kBinBadId)
        return kAdminBadParameter;
    if (found == kBinMissing)
        return kAdminFileNotFound;
    if (found != kStorageOk)
        return kAdminInternal;
    // The download name on a line of its own, when there is one, then the bytes.
    std::string nameLine = AttachDownloadName(info.name, info.contentType);
    if (!nameLine.empty())
        nameLine += "\r\n";
    auto source = std::make_unique<CFileDataSource>(info.contentPath, std::move(nameLine));
    // The store may know an entry whose content file cannot be opened; that is reported before the
    // reply takes over the source.
    if (!source->IsOpen())
        return kAdminFileNotFound;
    reply->SetSource(std::move(source));
    return kAdminSuccess;
}

int32_t CAttachments::AttachDelete(CHTTPRequest* request, CAdminReply*)
{
    const std::string_view body = request ? request->GetBody() : std::string_view();
    if (!store || body.empty())
        return kAdminNotHandled;
    int32_t lines = 0;
    size_t start = 0;
    while (start < body.size()) {
        // Either character ends an id, so "a1\r\nb2" is cut at 2, 3 and 6 into "a1", an empty
        // piece and "b2"; the empty piece is skipped below.
        size_t end = body.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string id(body.substr(start, end - start));
        if (!id.empty()) {
            // Counts the ids asked for, not those removed: the result of RemoveFile is not looked
            // at, so one unknown id does not stop the rest.
            ++lines;
            store->RemoveFile(id.c_str(), nullptr, true);
        }
        start = end + 1;
    }
    return lines > 0 ? kAdminSuccess : kAdminNotHandled;
}
