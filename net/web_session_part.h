// What a layer above the HTTP server keeps in a web session for its own use
// (the web interface's page components): the session owns it, tells it when
// the session ends and deletes it with the session.
#pragma once

class CWebSession;

class CWebSessionPart {
public:
    CWebSessionPart() = default;
    CWebSessionPart(const CWebSessionPart&) = delete;
    CWebSessionPart& operator=(const CWebSessionPart&) = delete;
    virtual ~CWebSessionPart() = default;

    // session ends; called once, before the part is deleted.
    virtual void OnSessionEnd(CWebSession* session) = 0;
};
