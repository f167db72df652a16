// The index port's requests.
#include "archivestore/archive_index_server.h"

#include "archivestore/archive_index.h"
#include "archivestore/archive_store.h"
#include "archivestore/pending_answer.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_proto.h"
#include "net/http_request.h"
#include "net/send_buffer.h"

#include <cinttypes>
#include <cstring>

namespace {

// A missing parameter comes back as an empty view, so callers compare without testing for null.
// The view points at the characters GetParam returned and copies nothing.
std::string_view ParamOf(CHTTPRequest* request, const char* name)
{
    const char* value = request->GetParam(static_cast<int>(strlen(name)), name, 1);
    return value ? std::string_view(value) : std::string_view();
}

// The comparison is case-sensitive, and a request whose method was not read counts as no POST.
bool IsPost(CHTTPRequest* request)
{
    return request->method.data && strcmp(request->method.data, "POST") == 0;
}

// The two index figures stay 0 until the packer has opened the packs and set ready, since the
// index is opened on its thread. snprintf cuts the text at 511 characters rather than overrun the
// buffer.
std::string StatisticsXML(CArchiveStore& store)
{
    ArchiveStoreStatus status = store.Status();
    char text[512];
    snprintf(text, sizeof text,
             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<statistics><store blobs=\"%" PRId64
             "\" arrivals=\"%" PRId64 "\" attachments=\"%" PRId64 "\" indexed=\"%" PRId64 "\" records=\"%" PRId64
             "\" queue=\"%" PRId64 "\" diskspace=\"%.1f\" state=\"%s\"/></statistics>",
             store.Catalog().Blobs(), store.Catalog().Arrivals(), store.Catalog().Attachments(),
             status.ready ? store.Index().Count() : 0, status.ready ? store.Index().AttachmentCount() : 0,
             status.queue, status.diskKiB, ArchiveStoreStateText(status));
    return text;
}

}  // namespace

// Handing the status back lets a handler write its answer and return in one statement.
int WriteArchiveAnswer(CSendBuffer* out, int status, const std::string& body)
{
    CStr text = ArchiveHttpAnswer(status, body);
    out->text.Append(text.length, text.data);
    return status;
}

// The URL is parsed here because AdmitRequestBody asks before the request is handled. The value
// must be exactly "true": with "TRUE" or "1" the same POST is taken as an upload.
int IsArchiveLocalAdd(CHTTPRequest* request)
{
    request->ParseURL();
    return IsPost(request) && ParamOf(request, "delete") == "true" ? 1 : 0;
}

CArchiveIndexServer::CArchiveIndexServer(CArchiveStore& owner)
    : CArchiveDataServer("IndexServer", 64, kArchiveIndexPort), store(owner)
{
}

int CArchiveIndexServer::AdmitRequestBody(CHTTPRequest* request, CSendBuffer* out)
{
    // Uploads are spooled beside the store's spool, up to its file limit
    // (the store is configured after the server was made).
    std::string folder = store.UploadFolder();
    uploadFolder.Set(static_cast<int32_t>(folder.size()), folder.c_str());
    // The limit covers the whole body, framing included: with a maxFile of 100 MiB and a list
    // limit of 1 MiB, a body may reach 101 MiB. The size of a single file is checked later, by the
    // intake.
    maxBodyBytes = store.Settings().maxFile + kArchiveMaxAddBody;
    if (IsArchiveLocalAdd(request) && request->Headers().ContentLength() > kArchiveMaxAddBody) {
        WriteArchiveAnswer(out, 413, FormatArchiveStoreStatus(store.Status()));
        return kBodyRefused;
    }
    return kBodyAdmitted;
}

// Returning 0 leaves boundary untouched. A local add is left out because its body is a path list,
// not parts.
int CArchiveIndexServer::ImpliedMultipartBoundary(CHTTPRequest* request, CStr& boundary)
{
    request->ParseURL();
    if (!IsPost(request) || IsArchiveLocalAdd(request) || ParamOf(request, "action").substr(0, 3) != "add")
        return 0;
    boundary.Set(static_cast<int32_t>(kArchiveOldBoundary.size()), kArchiveOldBoundary.data());
    return 1;
}

// "add" is matched as a prefix because the index number follows it in the same word; Add itself
// then judges that number. A verb not in the table gets 400 with the store's status as its body.
int CArchiveIndexServer::HandleDataRequest(CHTTPRequest* request, CSendBuffer* out)
{
    constexpr VerbMatch kExact = VerbMatch::WholeWithCase;
    static const Action<CArchiveIndexServer> kActions[] = {
        {"status", kExact, &CArchiveIndexServer::AnswerStatus},
        {"getstatistics", kExact, &CArchiveIndexServer::AnswerStatus},
        {"statisticsget", kExact, &CArchiveIndexServer::AnswerStatistics},
        {"add", VerbMatch::PrefixWithCase, &CArchiveIndexServer::Add},
    };
    if (const Action<CArchiveIndexServer>* action = FindVerb(kActions, ActionOf(request)))
        return (this->*action->run)(request, out);
    return WriteArchiveAnswer(out, 400, FormatArchiveStoreStatus(store.Status()));
}

int CArchiveIndexServer::AnswerStatus(CHTTPRequest*, CSendBuffer* out)
{
    return WriteArchiveAnswer(out, 200, FormatArchiveStoreStatus(store.Status()));
}

int CArchiveIndexServer::AnswerStatistics(CHTTPRequest*, CSendBuffer* out)
{
    return WriteArchiveAnswer(out, 200, StatisticsXML(store));
}

int CArchiveIndexServer::Add(CHTTPRequest* request, CSendBuffer* out)
{
    // The index may stand in the action or in its own parameter, so both are passed on.
    int index = ArchiveAddIndex(ParamOf(request, "action"), ParamOf(request, "index"));
    if (!IsPost(request) || index == kArchiveIndexNone)
        return WriteArchiveAnswer(out, 400, FormatArchiveStoreStatus(store.Status()));
    // The intake job keeps the peer as a std::string, which must not be made from a null pointer.
    const char* peer = request->clientAddress.data ? request->clientAddress.data : "";
    // Shared between the connection's source and the intake job, so it lives until both have let
    // go of it.
    auto answer = std::make_shared<CPendingAnswer>();
    if (IsArchiveLocalAdd(request)) {
        std::vector<ArchiveAddPath> files;
        if (ParseArchiveAddList(request->GetBody(), files) != kArchiveAddListOk)
            return WriteArchiveAnswer(out, 413, FormatArchiveStoreStatus(store.Status()));
        out->SetSource(new CPendingAnswerSource(answer));
        store.AddLocal(index, std::move(files), peer, answer);
        // The status the client reads is in the text the intake completes later, which may be 403,
        // 500 or 507.
        return 200;
    }
    // Without a spooled body there is nothing to queue, so the store's status is the answer.
    if (!request->spool)
        return WriteArchiveAnswer(out, 200, FormatArchiveStoreStatus(store.Status()));
    CStr boundary;
    const char* type = request->GetHeader(13, "Content-Type:");
    // The old framing is assumed when the type header is missing or names no boundary.
    bool oldFraming = !(type && GetMultipartBoundary(type, boundary));
    std::string delimiter = oldFraming ? std::string(kArchiveOldBoundary)
                                       : std::string(boundary.data, static_cast<size_t>(boundary.length));
    out->SetSource(new CPendingAnswerSource(answer));
    // The spooled body moves to the job because the intake thread reads it after this handler has
    // returned.
    store.AddUpload(index, std::move(request->spool), delimiter, oldFraming, peer, answer);
    return 200;
}
