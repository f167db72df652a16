/*
 * Answers WebDAV requests by routing each one through Handle, which gathers it in a CDavCall,
 * gives GET and HEAD to the reader and finds the other methods in a table of member functions. A
 * table method runs only after the folder access check and, where its body is XML, after a
 * successful parse; it returns the status that Handle logs. The methods that change a resource ask
 * the lock table first and go on only when it answers 0. That table belongs to the handler and so
 * carries locks from one request to the next.
 */
#include "web/dav/dav_handler.h"

#include "core/logs/log.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/verb_table.h"
#include "foundation/time/date_parse.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "net/web_url.h"
#include "platform/confined_file.h"
#include "platform/confined_folder.h"
#include "web/dav/dav_href.h"
#include "web/dav/dav_propfind.h"
#include "web/dav/dav_property.h"
#include "web/dav/dav_status.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_files.h"
#include "web/dav/web_folder_get.h"
#include "web/dav/web_folder_path.h"
#include "web/dav/web_folder_store.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

// One request on its way through the handler.
struct CDavCall {
    CWebSession* session = nullptr;
    CHTTPRequest* request = nullptr;
    CSendBuffer* out = nullptr;
    std::string path;                    // the URL path as received
    CWebFolder* folder = nullptr;        // the enabled folder holding path, or null
    CXMLDocument body;                   // the parsed XML body, when there is one
    int64_t now = 0;

    // Looks a header up by its name with the colon included, as in "Depth:". A header that is
    // present but empty counts as absent, so callers test only for null.
    const char* Header(const char* name) const
    {
        const char* value = request->GetHeader(static_cast<int>(strlen(name)), name);
        return value && *value ? value : nullptr;
    }
    const char* User() const { return session && session->HasUser() ? session->user.data : nullptr; }
};

namespace {

struct DavMethod {
    const char* name;
    int (CDavHandler::*run)(CDavCall&);
    // False for PUT, whose body is file content, and for MKCOL, which only asks whether a body
    // exists.
    bool xmlBody;  // a body is read as XML (a parse failure answers 400)
};

std::string JoinMethods(const auto& methods)
{
    std::string text;
    for (const char* method : methods) {
        if (!text.empty())
            text += ", ";
        text += method;
    }
    return text;
}

// The path of a Destination header's URL (absolute, or a bare path).
std::string DestinationPath(const char* destination)
{
    if (!destination)
        return std::string();
    const WebURL url = SplitWebURL(destination);
    std::string_view rest = url.rest;
    // A query or fragment is no part of the resource's path: "/a/b?x#y" gives "/a/b".
    const size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    return std::string(rest);
}

// An empty element of the same name and namespace as a requested property:
// a DAV: property under "a:", any other with its own prefix declared.
std::unique_ptr<CXMLElement> EchoProperty(const CXMLElement* property)
{
    // For "D:author" the prefix is "D" and the declaration to look for is "xmlns:D"; a name
    // without a colon is governed by plain "xmlns".
    const char* colon = strchr(property->name, ':');
    const std::string prefix = colon ? std::string(property->name, static_cast<size_t>(colon - property->name)) : "";
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    const char* uri = nullptr;
    // A prefix may be declared on the element itself or on any ancestor, and the nearest
    // declaration wins, so the walk goes upwards and stops at the first one found.
    for (const CXMLElement* at = property; at && !uri; at = at->parent)
        uri = at->GetAttribute(attribute.c_str());
    if (uri && strcmp(uri, "DAV:") == 0)
        return NewDavProperty(DavLocalName(property));
    auto echo = std::make_unique<CXMLElement>(property->name, 1, 0);
    // The echo leaves the client's tree, so it must carry the declaration that its prefix relied
    // on there.
    echo->AddAttribute(attribute.c_str(), uri ? uri : "");
    return echo;
}

// Whether the tree binds a prefix to an empty namespace name, which no
// namespace-aware reader accepts (the first empty attribute tells).
bool BindsPrefixToNothing(const CXMLElement* root)
{
    CStr found;
    // A found prefix ends in ":", while an empty default namespace, xmlns="", has none and is
    // legal; hence the test for a colon after at least one character.
    return root && root->FindNamespaceDecl("", found) && found.length > 1 && found.data[found.length - 1] == ':';
}

// What LOCK and UNLOCK bring to the lock table.
CDavLockRequest LockRequestOf(const CDavCall& call)
{
    CDavLockRequest request;
    request.user = call.User();
    request.path = call.path.c_str();
    request.ifHeader = call.Header("If:");
    request.timeoutHeader = call.Header("Timeout:");
    request.lockToken = call.Header("Lock-Token:");
    request.depth = call.Header("Depth:");
    request.body = call.body.root;
    request.now = call.now;
    return request;
}

}  // namespace

CDavHandler::CDavHandler(CHTTPServer* owner, CWebFolderStore& folders, CWebFolderGet& files)
    : CHTTPHandler(owner), store(folders), reader(files)
{
    prefix.Set(1, "/");
    namespaces.push_back({kDavTypePrefix, kDavTypeNamespace});
}

void CDavHandler::SetWebURL(std::string_view url)
{
    // Computed once here and used by each later answer that writes an href; a URL that names no
    // http or https server leaves it empty.
    hrefBase = DavHrefBase(url);
}

int64_t CDavHandler::Now() const
{
    return static_cast<int64_t>(time(nullptr));
}

int CDavHandler::Handle(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth)
{
    static const DavMethod kDavMethods[] = {
        {"OPTIONS", &CDavHandler::Options, false},    {"PROPFIND", &CDavHandler::PropFind, true},
        {"PROPPATCH", &CDavHandler::PropPatch, true}, {"PUT", &CDavHandler::Put, false},
        {"DELETE", &CDavHandler::Delete, false},      {"MKCOL", &CDavHandler::Mkcol, false},
        {"COPY", &CDavHandler::Copy, false},          {"MOVE", &CDavHandler::Move, false},
        {"LOCK", &CDavHandler::Lock, true},           {"UNLOCK", &CDavHandler::Unlock, false},
    };
    CDavCall call;
    call.session = session;
    call.request = request;
    call.out = out;
    call.now = Now();
    request->ParseURL();
    call.path.assign(request->url.data ? request->url.data : "/", static_cast<size_t>(request->url.length));
    if (call.path.empty())
        call.path = "/";
    const char* method = request->method.data ? request->method.data : "";
    // Runs for every method, ahead of both the reader and the folder look-up.
    store.PrepareRequest(call.path, session);

    const bool head = strcasecmp(method, "HEAD") == 0;
    if (head || strcasecmp(method, "GET") == 0) {
        // GET and HEAD leave before the access check below, so a refusal for them comes from the
        // reader's own status. A path the reader does not handle is passed on without a log line.
        const int status = reader.Get(session, call.path, *request, head, *out);
        if (status == kDavUnauthorized)
            *needAuth = 1;
        if (status != kDavNotHandled)
            LogRequest(call, status);
        return status;
    }
    const DavMethod* found = FindVerb(kDavMethods, method);
    if (!found)
        return kDavNotHandled;  // POST, SEARCH, REPORT and the rest go on to the page tree

    call.folder = store.FindFolder(call.path, false, true);
    // The folder may be null here. If the check lets such a request through, each method decides
    // for itself what a path outside the folders means: PROPFIND can still list, while PUT answers
    // 403.
    if (!store.CheckAccess(call.folder, session)) {
        *needAuth = 1;
        LogRequest(call, kDavUnauthorized);
        return kDavUnauthorized;
    }
    const std::string_view body = request->GetBody();
    // Must be set before Parse, so that a declaration such as xmlns:p="" stays in the tree for
    // BindsPrefixToNothing to find.
    call.body.keepEmptyAttributes = 1;
    // An empty body is not a parse failure: the root stays null, which PropFind passes on and
    // PropPatch refuses itself.
    if (found->xmlBody && !body.empty() &&
        (call.body.Parse(static_cast<int32_t>(body.size()), body.data(), nullptr) != kXMLParsed ||
         BindsPrefixToNothing(call.body.root))) {
        WriteEmpty(call, kDavBadRequest);
        LogRequest(call, kDavBadRequest);
        return kDavBadRequest;
    }
    const int status = (this->*found->run)(call);
    if (status == kDavUnauthorized) {
        // Drops whatever the method has written, so a 401 from a method reaches the caller as one
        // from the access check does: no output, and needAuth raised.
        out->text.Set(0, "");
        *needAuth = 1;
    }
    LogRequest(call, status);
    return status;
}

void CDavHandler::WriteEmpty(CDavCall& call, int status, std::string_view extraHeaders)
{
    WriteXml(call, status, {}, extraHeaders);
}

void CDavHandler::WriteXml(CDavCall& call, int status, std::string_view body, std::string_view extraHeaders)
{
    // The answer gives its exact body length, so the connection can stay open after it; it is
    // closed only when the client did not ask to keep it.
    const int close = call.request->AsksKeepAlive() ? 0 : 1;
    WriteHTTPHeader(call.out->text, status, nullptr, static_cast<int64_t>(body.size()), -1, kDavXmlContentType, 0,
                    static_cast<int32_t>(extraHeaders.size()), extraHeaders.data(), call.request->minorVersion, close);
    call.out->text.Append(static_cast<int32_t>(body.size()), body.data());
    if (close)
        call.out->closeAfterSend = 1;
}

void CDavHandler::LogRequest(CDavCall& call, int status)
{
    // Tested first so that nothing is looked up or formatted when the line would be discarded.
    if (!log || !log->Passes(kLogMessage, kLogDebug))
        return;
    CStr reason;
    HTTPStatusText(status, reason, 1);
    CClientInfo* browser = call.request->GetBrowser();
    const char* client = browser && browser->userAgent.length > 0 ? browser->userAgent.data : nullptr;
    const char* user = call.User() ? call.User() : "anonymous";
    const char* address = call.request->clientAddress.data ? call.request->clientAddress.data : "";
    if (client)
        log->Printf(kLogMessage, kLogDebug, "%s [%s] (%s) %s %s: %s", address, user, client,
                    call.request->method.data, call.path.c_str(), reason.data);
    else
        log->Printf(kLogMessage, kLogDebug, "%s [%s] %s %s: %s", address, user, call.request->method.data,
                    call.path.c_str(), reason.data);
}

int CDavHandler::Options(CDavCall& call)
{
    const std::string methods = JoinMethods(kMethods);
    const std::string headers = "Allow: " + methods + "\r\nPublic: " + methods + "\r\nDAV: " + davCompliance +
                                "\r\nMS-Author-Via: DAV\r\nDASL: <DAV:sql>\r\n";
    WriteEmpty(call, kDavOK, headers);
    return kDavOK;
}

int CDavHandler::PropFind(CDavCall& call)
{
    const char* depthText = call.Header("Depth:");
    // A missing Depth header is treated as 0, the resource alone, and not as the whole tree.
    int depth = 0;
    if (depthText) {
        if (strcasecmp(depthText, "infinity") == 0) {
            // A walk of a whole tree in one answer is refused, with the
            // condition that says why.
            static const char kFiniteDepth[] =
                "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                "<a:error xmlns:a=\"DAV:\"><a:propfind-finite-depth/></a:error>\r\n";
            WriteXml(call, kDavForbidden, kFiniteDepth);
            return kDavForbidden;
        }
        // Every positive number becomes 1, so "5" lists one level; text that is no number becomes
        // 0.
        depth = atoi(depthText) > 0 ? 1 : 0;
    }
    CDavPropFind find(store, locks, hrefBase, call.now);
    find.listRoot = listRoot;
    CDavResponses responses;
    const int status = find.Run(call.session, call.path, call.body.root, depth, responses);
    if (status != kDavOK) {
        WriteEmpty(call, status);
        return status;
    }
    const std::string prefix = CDavPropFind::AnswerPrefix(call.body.root);
    WriteMultiStatus(call.out->text, {}, prefix.c_str(), responses, namespaces, call.request->minorVersion);
    // WriteMultiStatus is told nothing of the connection, so closing it has to be arranged here.
    if (!call.request->AsksKeepAlive())
        call.out->closeAfterSend = 1;
    return kDavMultiStatus;
}

int CDavHandler::PropPatch(CDavCall& call)
{
    CXMLElement* root = call.body.root;
    // Matching a part of the name accepts the root under any prefix, such as "D:propertyupdate".
    if (!root || !strcasestr(root->name, "propertyupdate")) {
        WriteEmpty(call, kDavBadRequest);
        return kDavBadRequest;
    }
    if (!call.folder) {
        WriteEmpty(call, kDavForbidden);
        return kDavForbidden;
    }
    WebFolderPath mapped;
    if (!MapPath(*call.folder, call.path, mapped)) {
        WriteEmpty(call, kDavForbidden);
        return kDavForbidden;
    }
    // CheckWrite answers 0 when the write may go on, and otherwise the status to send. It comes
    // before the resource is opened.
    if (const int refused = locks.CheckWrite(call.path.c_str(), call.Header("If:"), "", false, call.now)) {
        WriteEmpty(call, refused);
        return refused;
    }
    CConfinedFolder folderRoot;
    int fd = -1;
    // An empty relative path is the folder itself. Its descriptor is duplicated so that fd has one
    // owner in both cases and the close below leaves folderRoot's own alone. Reading access is
    // enough for futimens and also opens directories, which cannot be opened for writing.
    if (folderRoot.Open(call.folder->LocalPath(), false))
        fd = mapped.relative.empty() ? dup(folderRoot.Descriptor())
                                     : OpenBeneath(folderRoot.Descriptor(), mapped.relative, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        WriteEmpty(call, kDavNotFound);
        return kDavNotFound;
    }
    // Only the modification time is stored, and only when every change of
    // the request can be made: either all of them are made or none.
    struct Change {
        // Points into the request's parsed body, which outlives the list.
        const CXMLElement* property;
        int64_t time;  // > 0: a modification time to set
    };
    std::vector<Change> changes;
    bool allPossible = true;
    // First pass: only collects the changes and finds out whether all can be made, touching
    // nothing on disk.
    for (CXMLElement* group = root->child; group; group = group->next) {
        const bool set = strcasecmp(DavLocalName(group), "set") == 0;
        if (!set && strcasecmp(DavLocalName(group), "remove") != 0)
            continue;
        for (CXMLElement* prop = group->child; prop; prop = prop->next) {
            if (strcasecmp(DavLocalName(prop), "prop") != 0)
                continue;
            for (CXMLElement* property = prop->child; property; property = property->next) {
                int64_t time = 0;
                // Any other property keeps time 0, and so does every removal, even that of
                // getlastmodified. A single 0 clears allPossible for the whole request.
                if (set && strcmp(DavLocalName(property), "getlastmodified") == 0)
                    time = ParseISODateTime(property->data ? property->data : "");
                changes.push_back({property, time});
                allPossible = allPossible && time > 0;
            }
        }
    }
    auto response = std::make_unique<CDavResponse>("");
    AppendDavHref(response->href, hrefBase, JoinDavPath(call.folder->uri, mapped.relative), false);
    // Second pass: makes the changes or reports why not. Setting a valid getlastmodified together
    // with displayname collects a positive time and a 0, so the first answers 424 (failed because
    // of another change) and the second 403, and the file keeps its times.
    for (const Change& change : changes) {
        int status = kDavForbidden;
        if (change.time > 0) {
            status = 424;
            if (allPossible) {
                // The first entry is the access time and the second the modification time; both
                // get the same whole second.
                const struct timespec times[2] = {{change.time, 0}, {change.time, 0}};
                status = futimens(fd, times) == 0 ? kDavOK : kDavForbidden;
            }
        }
        response->PropStat(status)->Add(EchoProperty(change.property));
    }
    close(fd);
    CDavResponses responses;
    responses.push_back(std::move(response));
    CStr prefix;
    // Answers under the client's own prefix for "DAV:". If the client bound it as the default
    // namespace, or nowhere, there is no prefix ending in ":" to reuse and "a:" is taken.
    if (!root->FindNamespaceDecl("DAV:", prefix) || prefix.length == 0 || prefix.data[prefix.length - 1] != ':')
        prefix.Set(2, "a:");
    WriteMultiStatus(call.out->text, {}, prefix.data, responses, namespaces, call.request->minorVersion);
    if (!call.request->AsksKeepAlive())
        call.out->closeAfterSend = 1;
    return kDavMultiStatus;
}

int CDavHandler::Put(CDavCall& call)
{
    if (!call.folder) {
        WriteEmpty(call, kDavForbidden);
        return kDavForbidden;
    }
    // The lock check has to precede the write, since a refusal must leave the stored file as it
    // was.
    if (const int refused = locks.CheckWrite(call.path.c_str(), call.Header("If:"), "", false, call.now)) {
        WriteEmpty(call, refused);
        return refused;
    }
    const int status = CWebFolderFiles(*call.folder).Put(call.path, call.request->GetBody());
    if (status == kDavCreated)
        WriteEmpty(call, status, "Allow: " + JoinMethods(CWebFolderFiles::kFileMethods) + "\r\n");
    else
        WriteEmpty(call, status);
    return status;
}

int CDavHandler::Delete(CDavCall& call)
{
    if (!call.folder) {
        WriteEmpty(call, kDavForbidden);
        return kDavForbidden;
    }
    if (const int refused = locks.CheckWrite(call.path.c_str(), call.Header("If:"), "", true, call.now)) {
        WriteEmpty(call, refused);
        return refused;
    }
    const int status = CWebFolderFiles(*call.folder).Delete(call.path);
    // The locks go only once the resource is gone. After a failed deletion they stay, and their
    // tokens are still asked for.
    if (status == kDavOK || status == kDavNoContent)
        locks.RemoveAt(call.path.c_str(), true);
    WriteEmpty(call, status);
    return status;
}

int CDavHandler::Mkcol(CDavCall& call)
{
    // Outside the folders MKCOL answers 404, where the other changing methods answer 403.
    int status = kDavNotFound;
    if (call.folder) {
        status = locks.CheckWrite(call.path.c_str(), call.Header("If:"), "", false, call.now);
        // A lock refusal takes precedence over the 415 for a body, and the folder is created only
        // when both tests pass.
        if (status == 0)
            status = call.request->GetBody().empty() ? CWebFolderFiles(*call.folder).Mkcol(call.path)
                                                     : 415;  // a body MKCOL could make sense of is none
    }
    WriteEmpty(call, status);
    return status;
}

int CDavHandler::Copy(CDavCall& call)
{
    return CopyMove(call, true);
}

int CDavHandler::Move(CDavCall& call)
{
    return CopyMove(call, false);
}

int CDavHandler::CopyMove(CDavCall& call, bool copy)
{
    const std::string destination = DestinationPath(call.Header("Destination:"));
    // Source and destination may lie in different folders, so the destination gets its own
    // look-up.
    CWebFolder* target = destination.empty() ? nullptr : store.FindFolder(destination, false, true);
    int status = kDavForbidden;
    // Handle has checked access to the source only; the destination's folder must admit the same
    // session.
    if (!call.folder || !target || !store.CheckAccess(target, call.session)) {
        // A destination that is absent or has no path is the client's mistake and answers 400, but
        // only for a source inside a folder; every other case here is 403.
        status = call.folder && destination.empty() ? kDavBadRequest : kDavForbidden;
    } else {
        const char* ifHeader = call.Header("If:");
        // A copy leaves its source untouched and needs no token for it, while a move takes the
        // source away. The destination is checked for both, with the same If header.
        status = copy ? 0 : locks.CheckWrite(call.path.c_str(), ifHeader, "", true, call.now);
        if (status == 0)
            status = locks.CheckWrite(destination.c_str(), ifHeader, "", true, call.now, true);
        if (status == 0) {
            const char* overwrite = call.Header("Overwrite:");
            const char* depth = call.Header("Depth:");
            // Only a value starting with "F" or "f" forbids replacing the target; a missing header
            // allows it.
            const bool overwriteTarget = !overwrite || !AsciiEqualNoCase(*overwrite, 'F');
            // Depth 0 counts for a copy only; a move ignores the header.
            status = CWebFolderFiles(*call.folder)
                         .CopyMove(call.path, *target, destination, copy, overwriteTarget,
                                   copy && depth && strcmp(depth, "0") == 0);
            // After a successful move nothing is left at the old path for its locks to protect. A
            // copy keeps the source and its locks.
            if (!copy && (status == kDavCreated || status == kDavNoContent))
                locks.RemoveAt(call.path.c_str(), true);
        }
    }
    WriteEmpty(call, status);
    return status;
}

int CDavHandler::Lock(CDavCall& call)
{
    if (!call.folder) {
        WriteEmpty(call, kDavForbidden);
        return kDavForbidden;
    }
    // Set by the lock table on success and read only below that test, for the answer's body and
    // its token header.
    CDavLock* lock = nullptr;
    const int status = locks.Lock(LockRequestOf(call), &lock);
    if (status != kDavOK) {
        WriteEmpty(call, status);
        return status;
    }
    CStr body;
    lock->AppendLockAnswer(body, call.now);
    CStr location;
    WebFolderPath mapped;
    // If the path does not map, location stays empty and the header carries the path as received.
    if (MapPath(*call.folder, call.path, mapped))
        AppendDavHref(location, hrefBase, JoinDavPath(call.folder->uri, mapped.relative), false);
    const std::string headers = "Lock-Token: <" + std::string(lock->token.data) + ">\r\nLocation: " +
                                std::string(location.data ? location.data : call.path.c_str()) + "\r\n";
    WriteXml(call, kDavOK, std::string_view(body.data, static_cast<size_t>(body.length)), headers);
    return kDavOK;
}

int CDavHandler::Unlock(CDavCall& call)
{
    if (!call.folder) {
        WriteEmpty(call, kDavForbidden);
        return kDavForbidden;
    }
    const int status = locks.Unlock(LockRequestOf(call));
    // A 401 is left unwritten because Handle would clear the output anyway and raises needAuth for
    // it.
    if (status != kDavUnauthorized)
        WriteEmpty(call, status);
    return status;
}
