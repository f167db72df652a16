// The WebDAV locks of one web folder: LOCK and UNLOCK, the check that a
// request changing a locked path names the lock's token, and the end of
// locks whose timeout has passed. In memory only; the table goes with its
// folder.
#pragma once

#include "web/dav/dav_lock.h"

#include <cstdint>
#include <memory>
#include <vector>

class CXMLElement;

// What a LOCK or UNLOCK request brings to the table.
struct CDavLockRequest {
    const char* user = nullptr;           // the session's user; null or "" without one
    const char* path = nullptr;           // the request path
    const char* ifHeader = nullptr;       // "If:" value, or null
    const char* timeoutHeader = nullptr;  // "Timeout:" value, or null
    const char* lockToken = nullptr;      // "Lock-Token:" value (UNLOCK), or null
    const char* depth = nullptr;          // "Depth:" value (LOCK), or null: infinity
    CXMLElement* body = nullptr;          // root element of the LOCK body, or null
    int64_t now = 0;
};

class CDavLockTable {
public:
    // Live locks a folder holds at most, and one user (or everyone without
    // a session, together) among them.
    static constexpr size_t kMaxLocks = 1000;
    static constexpr size_t kMaxLocksPerUser = 100;

    // The live lock on path (compared as CDavLock::LockKey makes it), or null.
    CDavLock* FindByPath(const char* path, int64_t now);
    // The live lock whose token is token exactly, or null.
    CDavLock* FindByToken(std::string_view token, int64_t now);
    // Deletes lock, which must be in the table.
    void Remove(CDavLock* lock);
    // Deletes the locks on path, and with below those on paths under it:
    // what a deleted or moved resource leaves behind.
    void RemoveAt(const char* path, bool below);
    size_t Count() const { return locks.size(); }

    // LOCK: with an "If:" header, refreshes the lock its token names when
    // the user holds it (a lock made without a session by its token
    // alone); else grants a new lock on the path, exclusive or shared as
    // the body's lockscope asks, of depth 0 or (by default) infinity,
    // unless a lock it overlaps stands in the way (any but two shared
    // ones). The body's locktype asks for a write lock (default) or a read
    // lock; its owner element's text becomes the owner. A "Timeout:"
    // header can lower the timeout, never raise it. 200 with *granted set;
    // 423 when the lock is held by another or another lock is in the way;
    // 412 when the "If:" header names no live lock; 400 when it cannot be
    // read or no token could be made; 507 for a new lock once the folder
    // holds kMaxLocks, or the user kMaxLocksPerUser.
    int Lock(const CDavLockRequest& request, CDavLock** granted);
    // UNLOCK: the lock named by the "Lock-Token:" header ("<" and ">"
    // around it) loses the user as holder, and goes when none is left; a
    // lock made without a session goes at once. 204; 400 without the
    // header; 409 when it names no live lock or one that does not reach
    // the path; 401 when the user does not hold it.
    int Unlock(const CDavLockRequest& request);
    // Whether a request that changes path (PUT, DELETE, MOVE, COPY onto it,
    // MKCOL, PROPPATCH) may go ahead: every exclusive live lock that
    // reaches path (CDavLock::Covers), and one of the shared ones, must be
    // named by a token of ifHeader (null when none); and an "If:" header must hold for path, whose
    // entity tag is entityTag ("" when unknown); its untagged lists count
    // only for the request's own path (destination false). 0 when it may;
    // 423 for a lock not named; 412 when the header does not hold; 400
    // when it cannot be read.
    int CheckWrite(const char* path, const char* ifHeader, const char* entityTag, bool below,
                   int64_t now, bool destination = false);

private:
    void DropExpired(int64_t now);
    // The live locks user (null or "": those made without a session) holds.
    size_t CountHeldBy(const char* user) const;

    std::vector<std::unique_ptr<CDavLock>> locks;  // in creation order
};
