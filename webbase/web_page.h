// A page of the web interface that a mail process offers (the attachment
// download page, the user-responders page): its name, which is its path
// ("att" answers "/att/..."), its kind (whether it needs a logged-in user),
// its enabled flag and the handler that answers a request.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>
#include <vector>

class CHTTPRequest;
class CSendBuffer;
class CWebSession;

class CWebPage {
public:
    // kPublic answers anyone; kLogin only a session that names a user;
    // kInherit takes the kind of the page above it, and a page with none
    // above it answers nothing.
    enum Kind : int32_t { kPublic = 0, kInherit = 1, kLogin = 2 };

    explicit CWebPage(const char* name, Kind kind = kPublic);
    CWebPage(const CWebPage&) = delete;
    CWebPage& operator=(const CWebPage&) = delete;
    virtual ~CWebPage();

    const char* GetName() const { return name.data ? name.data : ""; }
    Kind GetKind() const { return kind; }
    // "/<name>/": the prefix of the URLs the page answers.
    std::string Path() const;

    // Answers request: writes the whole response (header and body, see
    // WriteHTTPHeader of net/http_response_header.h) to out and returns its
    // HTTP status. session is the request's web session; it names a user
    // for a kLogin page, and may be null for a kPublic one.
    virtual int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) = 0;

    // While clear the page answers nothing (the web server's own answer
    // goes out instead).
    bool enabled = true;

    // The page's templates, paths below the working folder: the login form
    // shown to a visitor who has not logged in (empty: the web interface's
    // own) and the page's own (empty: none, the page writes its answer).
    void SetTemplates(std::string login, std::string page);
    const std::string& LoginTemplate() const { return loginTemplate; }
    const std::string& PageTemplate() const { return pageTemplate; }

    // Adds folders that the page's static files (images, scripts, style
    // sheets) are looked up in, after those it has; a folder it has already
    // is not added again.
    void AddStaticFolders(const std::vector<std::string>& folders);
    const std::vector<std::string>& StaticFolders() const { return staticFolders; }

private:
    CStr name;
    Kind kind;
    std::string loginTemplate;
    std::string pageTemplate;
    std::vector<std::string> staticFolders;
};
