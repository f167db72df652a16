// One WebDAV write lock on a path of a web folder: its token, its owner
// text, the users holding it and how long it lasts.
#pragma once

#include "foundation/text/binstr.h"
#include "users/mailfolder/data_acl.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CXMLElement;

class CDavLock {
public:
    // The longest a lock lasts, in seconds, and the timeout of a new lock;
    // a client may ask for less, never for more.
    static constexpr int32_t kMaxTimeout = 604800;
    // Rights of the holders of a write lock and of a read lock, and the
    // letter each is tested with.
    static constexpr const char* kWriteRights = "wiptelrs";
    static constexpr const char* kReadRights = "lrs";

    int active = 0;            // set once the lock has been granted
    bool shared = false;       // a shared lock; else exclusive
    bool deep = false;         // covers what lies below its path too (depth infinity)
    CStr owner;                // the owner element's text of the last granting LOCK
    CStr path;                 // the locked path: a leading "/", no trailing "/"
    CStr token;                // "opaquelocktoken:" and a random UUID
    CStr name;                 // the request path as it came
    int32_t timeout = kMaxTimeout;  // seconds from granted
    int64_t granted = 0;       // when the lock was last granted or refreshed
    CDataACL holders{""};      // user name and rights letters; in memory only

    // A new lock on requestPath with a fresh token and no holders; granted
    // is now. Nothing is set when no random bytes could be had: token
    // stays empty.
    CDavLock(const char* requestPath, int64_t now);

    // Whether the lock has lasted its timeout at now.
    bool ExpiredAt(int64_t now) const { return now - granted >= timeout; }
    // Lowers the timeout to the first "Second-n" of a Timeout header value
    // when that is shorter; "Infinite" and any other value leave it.
    void LowerTimeout(const char* timeoutHeader);
    // The activelock element of the lock (prefix "a:", bound to "DAV:" by
    // the enclosing element): a write lock, its scope and depth, its owner
    // text, its token, and the seconds it has left at now.
    std::unique_ptr<CXMLElement> NewActiveLock(int64_t now) const;
    // Appends the body of a LOCK answer: the XML declaration, then "a:prop"
    // binding "a" to "DAV:", holding "a:lockdiscovery" with the activelock.
    void AppendLockAnswer(CStr& out, int64_t now) const;

    // The path a lock table keys on for requestPath: "/" in front, one
    // trailing "/" dropped.
    static void LockKey(const char* requestPath, CStr& out);
    // Whether the lock reaches the resource whose key is key: its own
    // path, what lies below it when deep, and with below (a request on key
    // changes all under it) any path below key.
    bool Covers(const CStr& key, bool below) const;
    // Whether the path inner lies below outer (both as LockKey makes them).
    static bool PathUnder(std::string_view inner, std::string_view outer);
};
