// The WebDAV handler of the web folders: one prefix handler for every path
// of the Web UI's server. It answers the WebDAV methods (OPTIONS, PROPFIND,
// PROPPATCH, PUT, DELETE, MKCOL, COPY, MOVE, LOCK, UNLOCK) after the
// folder access check, holds the folders' locks and makes every change to
// a locked path wait for the lock's token; GET and HEAD of a folder's
// files go to the folders' reader, and everything else (POST, SEARCH, a
// GET outside the folders) passes on to the page tree.
#pragma once

#include "net/http_server.h"
#include "web/dav/dav_lock_table.h"
#include "web/dav/dav_multistatus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CLog;
class CWebFolderGet;
class CWebFolderStore;
struct CDavCall;

class CDavHandler : public CHTTPHandler {
public:
    // The methods OPTIONS announces, in order.
    static constexpr const char* kMethods[] = {"PUT",  "PROPPATCH", "MOVE", "MKCOL", "LOCK", "UNLOCK",   "DELETE", "OPTIONS",
                                               "TRACE", "GET",      "HEAD", "POST",  "COPY", "PROPFIND", "SEARCH"};

    bool listRoot = true;                        // PROPFIND above the folders lists them
    std::string davCompliance = "1, 2, access-control";  // the "DAV:" header's value
    std::vector<CDavNamespace> namespaces;       // declared on every Multi-Status answer
    CLog* log = nullptr;                         // not owned; request lines at Debug

    // Serves the folders of store on server, GET and HEAD through reader;
    // both outlive the handler.
    CDavHandler(CHTTPServer* server, CWebFolderStore& store, CWebFolderGet& reader);

    // The configured public URL of the web interface, whose scheme and host
    // begin hrefs; empty: hrefs are bare paths.
    void SetWebURL(std::string_view url);
    CDavLockTable& Locks() { return locks; }

    int Handle(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) override;

protected:
    // The time locks are granted and checked at; the clock by default.
    virtual int64_t Now() const;

private:
    int Options(CDavCall& call);
    int PropFind(CDavCall& call);
    int PropPatch(CDavCall& call);
    int Put(CDavCall& call);
    int Delete(CDavCall& call);
    int Mkcol(CDavCall& call);
    int Copy(CDavCall& call);
    int Move(CDavCall& call);
    int CopyMove(CDavCall& call, bool copy);
    int Lock(CDavCall& call);
    int Unlock(CDavCall& call);
    // Writes a status with no body (content length 0) and the XML type.
    void WriteEmpty(CDavCall& call, int status, std::string_view extraHeaders = {});
    // Writes a status with an XML body (the connection kept when the
    // client asks), extraHeaders complete header lines.
    void WriteXml(CDavCall& call, int status, std::string_view body, std::string_view extraHeaders = {});
    // The request line for the log, when it is at Debug with Message on.
    void LogRequest(CDavCall& call, int status);

    CWebFolderStore& store;
    CWebFolderGet& reader;
    CDavLockTable locks;
    std::string hrefBase;
};
