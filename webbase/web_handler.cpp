// A node of the page tree: children, kinds, the walk and dispatch, and the
// static files of a node that maps a folder.
#include "webbase/web_handler.h"

#include "webbase/http_interface.h"
#include "webbase/download_name.h"
#include "webbase/file_data_source.h"
#include "webbase/login_page.h"
#include "webbase/session_clock.h"
#include "webbase/static_file_cache.h"
#include "webbase/user_fields.h"
#include "webbase/web_component.h"
#include "webbase/web_component_list.h"
#include "webbase/web_login_result.h"
#include "core/logs/log.h"
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/sz_buf.h"
#include "message/media_types.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "platform/confined_file.h"
#include "storage/bin_store.h"
#include "storage/storage_result.h"
#include "users/user_database.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Items of a node's children map are the nodes AddChild put there, and no
// other item ever joins it.
CWebHandler* AsHandler(CHashItem* item)
{
    return static_cast<CWebHandler*>(item);
}

// Writes a response of status with the HTTP layer's built-in error page.
int WriteErrorPage(CHTTPRequest* request, int status, CSendBuffer* out, int close)
{
    WriteHTTPHeader(out->text, status, request ? request->url.data : nullptr, -2, -1, nullptr, 0, 0, nullptr, 1, close);
    if (close)
        out->closeAfterSend = 1;
    return status;
}

// Reads what is left of the open file fd; false on a read error.
bool ReadWhole(int fd, int64_t sizeHint, std::string& content)
{
    content.clear();
    if (sizeHint > 0)
        content.reserve(static_cast<size_t>(sizeHint));
    char piece[65536];
    for (;;) {
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got > 0)
            content.append(piece, static_cast<size_t>(got));
        else if (got == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}

// The memory copy of the file named relative in the first of folders that
// has it, judged by one lstat of the file's path without opening it: null
// unless relative is a single name and that folder holds a regular file of
// the very stamp the copy was read at (a missing file, a link, a changed or
// replaced file, or a name with a folder step are left to ReadFromFolders).
const CStaticFileCache::Entry* UnchangedCopy(CStaticFileCache& cache, const std::vector<std::string>& folders,
                                            const std::string& relative)
{
    // A name with a folder step in it could be reached through a link at
    // that step, which only the confined open sees.
    if (relative.find('/') != std::string::npos)
        return nullptr;
    for (const std::string& candidate : folders) {
        const std::string candidatePath = candidate + relative;
        struct stat info {};
        if (fstatat(AT_FDCWD, candidatePath.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return nullptr;
        }
        // The name itself is not followed: a link there is no regular file,
        // and only the file once read beneath the folder has a copy.
        if (!S_ISREG(info.st_mode))
            return nullptr;
        return cache.Find(candidatePath, CStaticFileCache::Stamp::Of(info));
    }
    return nullptr;
}

// Opens relative beneath the first of folders that has it (no step a link,
// none leading out) and sets cached to its unchanged memory copy, or reads
// it into fresh and keeps a copy in cache; 200 then, 404 when no folder has
// the file (their copies go), 405 for a link or a step out.
int ReadFromFolders(CStaticFileCache& cache, const std::vector<std::string>& folders, const std::string& relative,
                    const CStaticFileCache::Entry*& cached, CStaticFileCache::Entry& fresh)
{
    int fd = -1;
    std::string path;
    for (const std::string& candidate : folders) {
        const int root = open(candidate.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            continue;
        fd = OpenBeneath(root, relative, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        const int openError = errno;
        close(root);
        if (fd >= 0) {
            path = candidate + relative;
            break;
        }
        if (openError != ENOENT && openError != ENOTDIR)
            // A step that is a link, or one that would lead out of the folder.
            return 405;
    }
    if (fd < 0) {
        for (const std::string& candidate : folders)
            cache.Remove(candidate + relative);
        return 404;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return 404;
    }
    fresh.stamp = CStaticFileCache::Stamp::Of(info);
    cached = cache.Find(path, fresh.stamp);
    const bool read = cached || ReadWhole(fd, info.st_size, fresh.content);
    close(fd);
    if (!read)
        return 404;
    if (!cached)
        cache.Store(path, fresh.content, fresh.stamp);
    return 200;
}

}  // namespace

CWebHandler::CWebHandler(CHTTPInterface* owner, const char* nodeName) : CHashDataItem(nodeName ? nodeName : "", nullptr), server(owner)
{
    SetCharset(kPageCharset);
}

CWebHandler::~CWebHandler()
{
    if (parent && parent->FindChild(GetName()) == this)
        parent->RemoveChild(GetName());
    if (children) {
        for (CHashItem* item = children->GetHead(); item; item = item->next)
            AsHandler(item)->parent = nullptr;
        children->RemoveAll();
    }
}

void CWebHandler::OnSessionStart(CWebSession* session)
{
    for (CWebHandler* child : Children())
        child->OnSessionStart(session);
}

void CWebHandler::OnSessionEnd(CWebSession* session)
{
    for (CWebHandler* child : Children())
        child->OnSessionEnd(session);
}

int CWebHandler::Render(CHTTPRequest*, const WebPathParts&, const char*, CStr&, CStr&)
{
    return 200;
}

int CWebHandler::ExpandPageToken(const char*, CTemplate*, int32_t, CStr&)
{
    return 0;
}

CWebComponent* CWebHandler::CreateComponent(CWebSession*, const char*)
{
    return nullptr;
}

CWebComponent* CWebHandler::FindComponent(CWebSession* session, CHTTPRequest* request, const char* componentName)
{
    if (!session || !componentName || !*componentName)
        return nullptr;
    if (CWebComponentList* list = CWebComponentList::Of(session, false))
        if (CWebComponent* known = list->Find(componentName))
            return known;
    std::unique_ptr<CWebComponent> made(CreateComponent(session, componentName));
    if (!made)
        return nullptr;
    made->page = this;
    CWebComponent* component = made.get();
    CWebComponentList::Of(session, true)->Add(made.release());
    component->HandleRequestBase(session, request);
    return component;
}

int CWebHandler::PasswordReadvise(const char*, CStr&)
{
    return kWebLoginReadviseUnsupported;
}

bool CWebHandler::IsUserAllowed(CUser*)
{
    return true;
}

void CWebHandler::AddChild(CWebHandler* child)
{
    if (!child || child->parent == this)
        return;
    // A node sits in one children map only (its links belong to that map).
    if (child->parent)
        child->parent->RemoveChild(child->GetName());
    if (!children) {
        children = std::make_unique<CNamedList>(kChildBuckets);
        children->keepCase = 1;
    }
    child->parent = this;
    if (!child->server)
        child->SetServer(server);
    children->AddLast(child);
}

CWebHandler* CWebHandler::RemoveChild(const char* childName)
{
    if (!children || !childName)
        return nullptr;
    CHashItem* item = children->Remove(childName);
    if (!item)
        return nullptr;
    CWebHandler* child = AsHandler(item);
    child->parent = nullptr;
    return child;
}

CWebHandler* CWebHandler::FindChild(const char* childName) const
{
    if (!children || !childName)
        return nullptr;
    if (CHashItem* item = children->Find(childName))
        return AsHandler(item);
    // The map keeps the names' case, so its index finds only the name as
    // written; a URL part may be written in any case.
    for (CHashItem* item = children->GetHead(); item; item = item->next) {
        if (strcasecmp(AsHandler(item)->GetName(), childName) == 0)
            return AsHandler(item);
    }
    return nullptr;
}

std::vector<CWebHandler*> CWebHandler::Children() const
{
    std::vector<CWebHandler*> list;
    if (children)
        for (CHashItem* item = children->GetHead(); item; item = item->next)
            list.push_back(AsHandler(item));
    return list;
}

void CWebHandler::SetServer(CHTTPInterface* owner)
{
    server = owner;
    for (CWebHandler* child : Children())
        child->SetServer(owner);
}

void CWebHandler::SetFolder(const std::string& path)
{
    folder = path;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    if (!fileCache)
        fileCache = std::make_unique<CStaticFileCache>(server ? server->FileCacheBytes() : CStaticFileCache::kDefaultMaxBytes);
}

void CWebHandler::SetCharset(const char* newName)
{
    charsetName.Set(newName ? static_cast<int32_t>(strlen(newName)) : 0, newName ? newName : "");
    const int32_t index = GetCharsetIndex(newName);
    charsetId = index < 0 ? 0 : index;
}

void CWebHandler::SetCharsetId(int32_t id)
{
    charsetId = id;
    const char* idName = GetCharsetName(id);
    charsetName.Set(static_cast<int32_t>(strlen(idName)), idName);
}

CWebHandler::Kind CWebHandler::GetKind() const
{
    const CWebHandler* node = this;
    while (node->kind == kInherit && node->parent)
        node = node->parent;
    return node->kind;
}

CTemplate* CWebHandler::GetLoginTemplate() const
{
    const CWebHandler* node = this;
    while (node->kind == kInherit && node->parent)
        node = node->parent;
    return node->loginTemplate;
}

CWebHandler* CWebHandler::Walk(WebPathParts& parts)
{
    CWebHandler* node = this;
    size_t used = 0;
    while (used < parts.size()) {
        const std::string& part = parts[used];
        if (part == node->GetName()) {
            ++used;
            continue;
        }
        CWebHandler* child = node->FindChild(part.c_str());
        if (!child)
            break;
        node = child;
        ++used;
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(used));
    return node;
}

int CWebHandler::DispatchPath(const WebPathParts& parts, const char* clientAddress, CHTTPRequest* request,
                              CSendBuffer* out)
{
    const char* action = request->GetParam(6, "action", 1);
    CWebSession* session = nullptr;
    int loginResult = -2;
    CWebHandler* node = this;
    WebPathParts remaining = parts;
    if (action && strcasecmp(action, "logout") == 0) {
        // The session ends; the root answers as to a visitor without one.
        if (server && server->ResolveSession(request, &session) == 0 && session)
            server->RemoveSession(&session);
        session = nullptr;
    } else if (action && strcasecmp(action, "keepalive") == 0) {
        // Resolving the session is what keeps it alive; the answer is empty.
        if (server)
            server->ResolveSession(request, &session);
        WriteHTTPHeader(out->text, 200, request->url.data, 0, -1, nullptr, 0, 0, nullptr, 1, 0);
        return 200;
    } else {
        node = Walk(remaining);
        // Resolved for every answer: one without a session drops the
        // session's cookie.
        if (server)
            loginResult = server->ResolveSession(request, &session);
        // Browsers ask every site for its icon at /favicon.ico: the root's
        // image folder holds it.
        if (node == this && remaining.size() == 1 && strcasecmp(remaining[0].c_str(), kSiteIcon) == 0)
            if (CWebHandler* images = FindChild("img"))
                return images->ServePage(session, request, remaining, clientAddress, out);
        if (!node->AnswersPath(remaining))
            return node->AnswerNotFound(loginResult == 0 && session && session->HasUser() ? session : nullptr,
                                        request, out);
    }
    switch (node->GetKind()) {
    case kPublic:
        return node->ServePage(session, request, remaining, clientAddress, out);
    case kLogin:
        if (loginResult == 0 && session && session->HasUser())
            return node->ServePage(session, request, remaining, clientAddress, out);
        return node->ShowLoginPage(loginResult, remaining, clientAddress, request, out);
    default:
        return WriteErrorPage(request, 501, out, 1);
    }
}

void CWebHandler::LogRequest(CHTTPRequest* request, CWebSession* session, const char* clientAddress, CLog* target) const
{
    if (!target || !target->Passes(kLogMessage, kLogDebug))
        return;
    request->ParseURL();
    CStr line;
    line.AppendSz(clientAddress ? clientAddress : "");
    line.AppendSz(":");
    if (session && session->HasUser())
        line.AppendSz(session->user.data);
    line.AppendSz(":");
    line.AppendSz(request->url.data ? request->url.data : "");
    CStr parameters;
    request->GetLogText(parameters);
    if (parameters.length > 0) {
        line.AppendSz(" ");
        line.Append(parameters.length, parameters.data);
    }
    target->Write(kLogMessage, kLogDebug, line.data);
}

int CWebHandler::ServePage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                           const char* clientAddress, CSendBuffer* out)
{
    if (session) {
        ApplyUserFields(session, request);
        SetClockOffset(*session, request->GetFormField(11, "browserTime", 1), request->GetFormField(10, "serverTime", 1));
    }
    LogRequest(request, session, clientAddress, log);
    if (server)
        LogRequest(request, session, clientAddress, server->requestLog);
    if (!folder.empty())
        return ServeFile(request, "", remainingParts, out);
    int status = 200;
    if (!ServeDownload(session, request, out, &status)) {
        HandleComponents(session, request);
        status = AnswerPage(session, request, remainingParts, clientAddress, out);
    }
    if (out->text.length == 0 && !out->source)
        WriteHTTPHeader(out->text, status, request->url.data, 0, -1, nullptr, 0, 0, nullptr, 1, 0);
    return status;
}

void CWebHandler::HandleComponents(CWebSession* session, CHTTPRequest* request)
{
    CWebComponentList* components = CWebComponentList::Of(session, false);
    if (!components)
        return;
    CLog* requestLog = debug && server ? server->requestLog : nullptr;
    auto note = [requestLog](const char* what, CWebComponent* component) {
        if (requestLog && requestLog->Passes(kLogMessage, kLogDebug))
            requestLog->Write(kLogMessage, kLogDebug,
                              (std::string("Component ") + component->GetName() + " " + what).c_str());
    };
    for (CWebComponent* component : components->Components()) {
        note("processing", component);
        component->HandleRequestBase(session, request);
        note("complete", component);
    }
}

int CWebHandler::AnswerPage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                            const char* clientAddress, CSendBuffer* out)
{
    const char* type = request->GetParam(4, "type", 1);
    if (!type || strcmp(type, "direct") != 0)
        return WriteRendered(request, remainingParts, clientAddress, out);
    if (int status = 0; ServeVerificationImage(session, request, out, &status))
        return status;
    if (const char* componentName = request->GetParam(5, "acomp", 1)) {
        CWebComponent* component = FindComponent(session, request, componentName);
        if (component && !component->DirectOutput(session, request, out))
            return WriteErrorPage(request, 404, out, 0);
        return 200;
    }
    CStr head;
    CStr body;
    const int status = Render(request, remainingParts, clientAddress, head, body);
    out->text.Append(head.length, head.data);
    out->text.Append(body.length, body.data);
    return status;
}

bool CWebHandler::ServeVerificationImage(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* status)
{
    const char* type = request->GetParam(4, "type", 1);
    const char* image = request->GetParam(7, "vrfyimg", 1);
    if (!session || !type || strcmp(type, "direct") != 0 || !image || !*image)
        return false;
    *status = 200;
    const char* code = session->GetValue("vrfycode");
    if (!code || !*code)
        return true;
    std::string png;
    if (!server || !server->MakeVerificationImage(code, kVerificationWidth, kVerificationHeight, png)) {
        *status = WriteErrorPage(request, 500, out, 0);
        return true;
    }
    WriteHTTPHeader(out->text, 200, request->url.data, static_cast<int64_t>(png.size()), time(nullptr), "image/png",
                    0, 0, nullptr, 1, 0);
    out->text.Append(static_cast<int32_t>(png.size()), png.data());
    return true;
}

bool CWebHandler::AnswersPath(const WebPathParts& remainingParts) const
{
    return remainingParts.empty() || !folder.empty();
}

int CWebHandler::AnswerNotFound(CWebSession*, CHTTPRequest* request, CSendBuffer* out)
{
    return WriteErrorPage(request, 404, out, 0);
}

int CWebHandler::ServeDownload(CWebSession*, CHTTPRequest* request, CSendBuffer* out, int* status)
{
    const char* act = request->GetParam(3, "act", 1);
    const char* id = request->GetParam(3, "prm", 1);
    if (!act || strcasecmp(act, "binfile") != 0 || !id)
        return 0;
    *status = 200;
    if (!*id)
        return 1;
    if (!fileStore) {
        *status = WriteErrorPage(request, 501, out, 0);
        return 1;
    }
    CBinStore::FileInfo info;
    if (fileStore->GetFileInfo(id, info) != kStorageOk) {
        *status = WriteErrorPage(request, 500, out, 0);
        return 1;
    }
    auto source = std::make_unique<CFileDataSource>(info.contentPath);
    if (!source->IsOpen()) {
        *status = WriteErrorPage(request, 404, out, 0);
        return 1;
    }
    std::string contentType = info.contentType;
    const size_t dot = info.name.rfind('.');
    if (contentType.empty() && dot != std::string::npos) {
        const char* extension = info.name.c_str() + dot + 1;
        const char* known = contentTypes ? contentTypes(extension) : FindMimeTypeForExtension(extension);
        contentType = known ? known : "";
    }
    const std::string fileName = AttachDownloadName(info.name, contentType);
    CStr disposition;
    AppendContentDisposition(fileName, downloadsInline, disposition);
    // The length is the content file's own: a zipped content is shorter
    // than the file it stands for.
    WriteHTTPHeader(out->text, 200, request->url.data, source->Size(), info.modified,
                    contentType.empty() ? nullptr : contentType.c_str(), 1, disposition.length, disposition.data, 1, 0);
    out->SetSource(source.release());
    return 1;
}

int CWebHandler::VerifyCode(CWebSession* session, CHTTPRequest* request) const
{
    const char* expected = session ? session->GetValue("vrfycode") : nullptr;
    const char* given = request ? request->GetFormField(8, "vrfycode", 1) : nullptr;
    if (!expected || !*expected || !given)
        return 0;
    const size_t length = strlen(expected);
    bool equal = strlen(given) == length;
    if (equal) {
        // Every byte is looked at, so that the time taken tells nothing of
        // where a guess went wrong.
        unsigned char difference = 0;
        for (size_t i = 0; i < length; ++i)
            difference |= static_cast<unsigned char>(AsciiToLower(expected[i]) ^ AsciiToLower(given[i]));
        equal = difference == 0;
    }
    // One answer per code: a wrong guess is not tried again on the same one,
    // nor is a right one used twice.
    session->SetValue("vrfycode", "");
    return equal ? 1 : 0;
}

int CWebHandler::ApplyUserFields(CWebSession* session, CHTTPRequest* request)
{
    // The system's user database keeps the settings; another CUserDB (one
    // that only checks passwords) has none to change.
    CUserFields fields(server ? dynamic_cast<CUserDatabase*>(server->userDB) : nullptr, log);
    fields.Apply(session, request);
    passwordChangeResult = fields.passwordChangeResult;
    return 200;
}

int CWebHandler::ShowLoginPage(int loginResult, const WebPathParts&, const char*, CHTTPRequest* request,
                               CSendBuffer* out)
{
    request->ParseURL();
    const std::string_view url(request->url.data ? request->url.data : "", static_cast<size_t>(request->url.length));
    CStr body;
    if (CTemplate* page = GetLoginTemplate()) {
        WriteLoginTemplate(*this, *page, loginResult, request, url, body);
        const std::string contentType = std::string("text/html; charset=") + CharsetName();
        WriteHTTPHeader(out->text, 200, nullptr, body.length, -1, contentType.c_str(), 0, 0, nullptr, 1, 0);
    } else {
        WriteBuiltInLoginPage(loginResult, url, body);
        WriteHTTPHeader(out->text, 401, nullptr, body.length, -1, "text/html", 0, 0, nullptr, 1, 0);
    }
    out->text.Append(body.length, body.data);
    return 401;
}

int CWebHandler::WriteRendered(CHTTPRequest* request, const WebPathParts& remainingParts, const char* clientAddress,
                               CSendBuffer* out)
{
    CStr head;
    CStr body;
    const int status = Render(request, remainingParts, clientAddress, head, body);
    std::string contentType;
    if (!head.data || !strcasestr(head.data, "Content-type:")) {
        const char* html = FindMimeTypeForExtension("htm");
        contentType = std::string(html ? html : "text/html") + "; charset=" + CharsetName();
    }
    WriteHTTPHeader(out->text, status, request->url.data, body.length, time(nullptr),
                    contentType.empty() ? nullptr : contentType.c_str(), 0, head.length, head.data, 1, 0);
    if (body.length > 0)
        out->text.Append(body.length, body.data);
    return status;
}

bool CWebHandler::RelativeFilePath(CHTTPRequest* request, const WebPathParts& remainingParts,
                                   std::string& relative) const
{
    std::string raw;
    if (!remainingParts.empty()) {
        for (const std::string& part : remainingParts) {
            if (!raw.empty())
                raw += '/';
            raw += part;
        }
    } else {
        request->ParseURL();
        std::string_view url(request->url.data ? request->url.data : "", request->url.length);
        while (!url.empty() && (url.front() == '/' || url.front() == '\\'))
            url.remove_prefix(1);
        const std::string_view own(GetName());
        if (url.size() >= own.size() && strncasecmp(url.data(), own.data(), own.size()) == 0)
            url.remove_prefix(own.size());
        raw.assign(url);
    }
    // Decoded before anything is judged, so that an encoded separator,
    // dot or NUL is seen as what it stands for.
    raw.resize(static_cast<size_t>(URLDecodeN(static_cast<int32_t>(raw.size()), raw.data(), 0)));
    if (raw.find('\0') != std::string::npos)
        return false;
    const size_t hash = raw.rfind('#');
    if (hash != std::string::npos)
        raw.resize(hash);
    CSZBuf path(static_cast<uint32_t>(raw.size()), raw.data());
    if (!path.NormalizePath())
        return false;
    std::string_view normal(path.data ? path.data : "", path.length);
    while (!normal.empty() && normal.front() == '/')
        normal.remove_prefix(1);
    relative.assign(normal);
    return true;
}

int CWebHandler::ServeFile(CHTTPRequest* request, const char* headText, const WebPathParts& remainingParts,
                           CSendBuffer* out)
{
    if (folder.empty() || !fileCache)
        return WriteErrorPage(request, 404, out, 0);
    std::string relative;
    if (!RelativeFilePath(request, remainingParts, relative))
        return WriteErrorPage(request, 405, out, 0);
    if (relative.empty())
        return WriteErrorPage(request, 404, out, 0);
    if (server)
        fileCache->SetMaxBytes(server->FileCacheBytes());

    std::vector<std::string> folders;
    if (server && server->customTemplates)
        folders.push_back("my" + folder);
    folders.push_back(folder);
    const CStaticFileCache::Entry* cached = UnchangedCopy(*fileCache, folders, relative);
    CStaticFileCache::Entry fresh;
    if (!cached) {
        const int status = ReadFromFolders(*fileCache, folders, relative, cached, fresh);
        if (status != 200)
            return WriteErrorPage(request, status, out, 0);
    }
    const std::string& body = cached ? cached->content : fresh.content;
    const int64_t modified = (cached ? cached->stamp : fresh.stamp).modified.tv_sec;

    // A client whose copy is as new as the file keeps it.
    const char* since = request->GetHeader(18, "If-Modified-Since:");
    const int64_t sinceTime = since ? ParseHTTPDate(since) : -1;
    if (sinceTime >= 0 && modified <= sinceTime) {
        WriteHTTPHeader(out->text, 304, request->url.data, -1, modified, nullptr, 1, 0, nullptr, 1, 0);
        return 304;
    }
    const char* contentType = nullptr;
    const size_t slash = relative.rfind('/');
    const size_t dot = relative.rfind('.');
    if (contentTypes && dot != std::string::npos && (slash == std::string::npos || dot > slash))
        contentType = contentTypes(relative.c_str() + dot + 1);
    const int32_t headLength = headText ? static_cast<int32_t>(strlen(headText)) : 0;
    WriteHTTPHeader(out->text, 200, request->url.data, static_cast<int64_t>(body.size()), modified, contentType, 1,
                    headLength, headText, 1, 0);
    if (!body.empty()) {
        // Grown to the answer's size, not by the general doubling: a
        // connection keeps a buffer that fits its answers from one request
        // to the next, where one grown past what it keeps is given back
        // after every answer and made again (fresh memory each time).
        out->text.Reserve(out->text.length + static_cast<int32_t>(body.size()) + 1, 0);
        out->text.Append(static_cast<int32_t>(body.size()), body.data());
    }
    return 200;
}
