// A web session of an HTTP server: a random id (the key of the server's
// session table), the cookie text that names it in links, forms and the
// "secureid" cookie, the logged-in user or none, the browser's clock offset
// and whether it runs scripts, named text values, and the page components a
// higher layer keeps in it.
#pragma once

#include "foundation/text/binstr.h"
#include "net/web_session_part.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

class CWebSession {
public:
    CStr name;        // 32 lower-case hex digits of a 128-bit random id
    CStr cookieText;  // Base64 of name, ',' and the creation time
    CStr user;        // the logged-in user's name; empty for none
    CStr address;     // the client's address the session was made for
    int keep = 0;     // never expires by age
    int64_t lastAccess = 0;
    int64_t userChecked = 0;  // when the user was last found in the server's user database; 0: never
    int64_t clockOffset = 0;  // seconds the browser's clock is ahead of the server's
    bool javascript = true;   // the browser runs scripts
    // The session's page components (the web interface's list, made on
    // first use); ended by EndParts.
    std::unique_ptr<CWebSessionPart> components;

    CWebSession();
    virtual ~CWebSession() = default;

    // A new random id and its cookie text. The text is not part of the id:
    // a session can never be named by a user name or any other known text.
    // 0, or -1 when no random bytes could be had.
    int MakeId(const char* text);
    void SetUser(const char* userName);
    int HasUser() const { return user.length > 0; }
    // Sets (replacing) the named value to a copy of text. Names are
    // compared without regard to case.
    void SetValue(const char* valueName, const char* text);
    // Sets the named value to n in decimal.
    void SetValueInt(const char* valueName, int64_t n);
    // The named value, or null.
    const char* GetValue(const char* valueName) const;
    // The named value read as a decimal number; 0 when there is none or it
    // is not one.
    int64_t GetValueInt(const char* valueName) const;

    // Tells the components that the session ends and deletes them; nothing
    // when there are none. The server calls it after its session-end hook.
    void EndParts();

    // The session name in a cookie text: Base64-decoded and cut at its first
    // ','; false when the text names none.
    static bool NameFromCookie(const char* cookie, CStr& out);

private:
    std::map<std::string, std::string> values;  // names lower-cased
};
