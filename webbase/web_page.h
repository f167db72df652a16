// A page of the web interface that a mail process offers (the attachment
// download page, the user-responders page): its name, which is its path
// ("att" answers "/att/..."), whether it needs a logged-in user, its enabled
// flag and the handler that answers a request.
#pragma once

#include "foundation/binstr.h"

#include <cstdint>
#include <string>

class CHTTPRequest;
class CSendBuffer;
class CWebSession;

class CWebPage {
public:
    enum Kind : int32_t { kNoLogin = 0, kLogin = 1 };

    explicit CWebPage(const char* name, Kind kind = kNoLogin);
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
    // for a kLogin page, and may be null for a kNoLogin one.
    virtual int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) = 0;

    // While clear the page answers nothing (the web server's own answer
    // goes out instead).
    bool enabled = true;

private:
    CStr name;
    Kind kind;
};
