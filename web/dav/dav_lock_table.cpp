/*
 * Keeps a folder's locks in one vector and answers LOCK, UNLOCK and the check before a write from
 * it. Expired locks are not removed by a timer: the lookups, the granting of a new lock and
 * CheckWrite first call DropExpired with the request's time. The table owns its locks, so a
 * pointer it hands out dangles once a later call drops or removes that lock. A lock with no holder
 * entries is one made without a session, and the methods treat it by that sign.
 */
#include "web/dav/dav_lock_table.h"

#include "core/xml/xml_element.h"
#include "web/dav/dav_if_header.h"
#include "web/dav/dav_status.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool HasUser(const char* user)
{
    return user && *user;
}

// The first element below root (depth first) whose local name is local.
CXMLElement* FindLocal(CXMLElement* root, const char* local)
{
    return root ? root->FindChild((std::string("*:") + local).c_str(), kXMLFirstChild, kXMLSubtree)
                : nullptr;
}

}  // namespace

void CDavLockTable::DropExpired(int64_t now)
{
    std::erase_if(locks, [now](const std::unique_ptr<CDavLock>& lock) { return lock->ExpiredAt(now); });
}

// Does not drop expired locks itself and would count them too; Lock calls DropExpired before it
// asks.
size_t CDavLockTable::CountHeldBy(const char* user) const
{
    return static_cast<size_t>(std::count_if(locks.begin(), locks.end(), [user](const std::unique_ptr<CDavLock>& lock) {
        const bool anonymousLock = !lock->holders.Lines() || lock->holders.Lines()->empty();
        return HasUser(user) ? lock->holders.FindEntry(user, nullptr) >= 0 : anonymousLock;
    }));
}

CDavLock* CDavLockTable::FindByPath(const char* path, int64_t now)
{
    DropExpired(now);
    CStr key;
    CDavLock::LockKey(path, key);
    // Shared locks may stand on the same path; the one created first is returned.
    for (const auto& lock : locks) {
        if (lock->path.length == key.length && memcmp(lock->path.data, key.data, key.length) == 0)
            return lock.get();
    }
    return nullptr;
}

CDavLock* CDavLockTable::FindByToken(std::string_view token, int64_t now)
{
    DropExpired(now);
    for (const auto& lock : locks) {
        if (std::string_view(lock->token.data, static_cast<size_t>(lock->token.length)) == token)
            return lock.get();
    }
    return nullptr;
}

void CDavLockTable::Remove(CDavLock* lock)
{
    std::erase_if(locks, [lock](const std::unique_ptr<CDavLock>& held) { return held.get() == lock; });
}

void CDavLockTable::RemoveAt(const char* path, bool below)
{
    CStr key;
    CDavLock::LockKey(path, key);
    const std::string_view at(key.data, static_cast<size_t>(key.length));
    // Only locks rooted at the path, or under it, go. With "/docs" and below, those on "/docs" and
    // "/docs/a" are deleted, but a deep lock on "/" stays although it reaches them.
    std::erase_if(locks, [&](const std::unique_ptr<CDavLock>& lock) {
        const std::string_view locked(lock->path.data, static_cast<size_t>(lock->path.length));
        return locked == at || (below && CDavLock::PathUnder(locked, at));
    });
}

int CDavLockTable::Lock(const CDavLockRequest& request, CDavLock** granted)
{
    *granted = nullptr;
    const char* rights = CDavLock::kWriteRights;
    char letter = 'w';
    CXMLElement* owner = nullptr;
    bool shared = false;
    if (request.body) {
        CXMLElement* scope = FindLocal(request.body, "lockscope");
        shared = scope && scope->FindChild("*:shared");
        owner = FindLocal(request.body, "owner");
        CXMLElement* type = FindLocal(request.body, "locktype");
        // Only a body that names read and not write gets the read rights; one naming both, or
        // neither, is taken as a write lock.
        if (type && !type->FindChild("*:write") && type->FindChild("*:read")) {
            rights = CDavLock::kReadRights;
            letter = 'r';
        }
    }
    CDavLock* lock = nullptr;
    bool byToken = false;
    if (request.ifHeader && *request.ifHeader) {
        CDavIfHeader conditions;
        if (!conditions.Parse(request.ifHeader))
            return kDavBadRequest;
        // The first plain state token that names a live lock decides which lock is refreshed;
        // later tokens are not looked up. Negated conditions and entity tags are passed over,
        // since they do not submit a token.
        for (const CDavIfHeader::List& list : conditions.Lists()) {
            for (const CDavIfHeader::Condition& condition : list.conditions) {
                if (!lock && !condition.negated && !condition.entityTag)
                    lock = FindByToken(condition.value, request.now);
            }
        }
        // A refresh of a lock that has ended (or never was) must not
        // quietly become a new lock.
        if (!lock)
            return kDavPreconditionFailed;
        byToken = true;
    }
    // Any value but "0" counts as infinity, so "1" makes a deep lock too.
    const bool deep = !request.depth || strcmp(request.depth, "0") != 0;
    if (!lock) {
        DropExpired(request.now);
        CStr key;
        CDavLock::LockKey(request.path, key);
        // The new lock's depth is passed as below: a deep lock asked for on "/a" collides with one
        // held on "/a/b", while one of depth 0 does not. A deep lock held on "/a" stands in the
        // way of both depths on "/a/b".
        for (const auto& held : locks) {
            // Overlap: either lock reaches the other's path.
            const bool overlaps = held->Covers(key, deep);
            if (overlaps && !(shared && held->shared))
                return kDavLocked;
        }
        // Each lock is kept in memory until it ends: their number is bounded.
        if (locks.size() >= kMaxLocks || CountHeldBy(request.user) >= kMaxLocksPerUser)
            return kDavInsufficientStorage;
    }
    if (lock) {
        if (!lock->active)
            return kDavLocked;
        // A lock without holders has no name to check, so a request without a session refreshes it
        // by the token alone. A request with a user needs that user's entry with the right, which
        // such a lock does not have.
        const bool anonymousLock = !lock->holders.Lines() || lock->holders.Lines()->empty();
        if (HasUser(request.user)) {
            if (!lock->holders.HasRight(request.user, letter))
                return kDavLocked;
        } else if (!(anonymousLock && byToken)) {
            return kDavLocked;
        }
        if (owner)
            lock->owner.Set(owner->length, owner->data);
    } else {
        auto made = std::make_unique<CDavLock>(request.path, request.now);
        // Tested before the lock enters the table, since a lock with an empty token could not be
        // named by its client to refresh or release it.
        if (made->token.length == 0)
            return kDavBadRequest;
        // The pointer is taken before the move and stays good after it: the vector holds
        // unique_ptrs, so its growth does not move the lock itself.
        lock = made.get();
        locks.push_back(std::move(made));
        lock->active = 1;
        lock->shared = shared;
        lock->deep = deep;
        if (owner)
            lock->owner.Set(owner->length, owner->data);
        // Without a user the holders stay empty, which is what later marks the lock as made
        // without a session.
        if (HasUser(request.user))
            lock->holders.SetRights(request.user, rights);
    }
    // Shared by new and refreshed locks. A refresh starts the time again but keeps the timeout
    // reached so far: once lowered to 600, a later "Second-3600" leaves it at 600.
    lock->granted = request.now;
    lock->LowerTimeout(request.timeoutHeader);
    *granted = lock;
    return kDavOK;
}

int CDavLockTable::Unlock(const CDavLockRequest& request)
{
    if (!request.lockToken)
        return kDavBadRequest;
    std::string_view token(request.lockToken);
    while (!token.empty() && (token.front() == '<' || token.front() == ' '))
        token.remove_prefix(1);
    while (!token.empty() && (token.back() == '>' || token.back() == ' '))
        token.remove_suffix(1);
    if (token.empty())
        return kDavBadRequest;
    CDavLock* lock = FindByToken(token, request.now);
    CStr key;
    CDavLock::LockKey(request.path, key);
    // A deep lock on "/a" can be released through "/a/b", but a lock on "/a/b" cannot be released
    // through "/a", as below is false.
    if (!lock || !lock->Covers(key, false))
        return kDavConflict;
    const bool anonymousLock = !lock->holders.Lines() || lock->holders.Lines()->empty();
    if (!anonymousLock) {
        if (!HasUser(request.user) || lock->holders.RemoveEntry(request.user) != 0)
            return kDavUnauthorized;
        // Other holders keep the lock alive; the user has still given up their part, so the answer
        // is the same 204.
        if (!lock->holders.Lines()->empty())
            return kDavNoContent;
    }
    Remove(lock);
    return kDavNoContent;
}

int CDavLockTable::CheckWrite(const char* path, const char* ifHeader, const char* entityTag, bool below,
                              int64_t now, bool destination)
{
    // The order decides the answer: an unreadable header gives 400, then a lock that is not named
    // gives 423, and only then is the header weighed as a whole for 412.
    DropExpired(now);
    CDavIfHeader conditions;
    const bool hasIf = ifHeader && *ifHeader;
    if (hasIf && !conditions.Parse(ifHeader))
        return kDavBadRequest;
    CStr key;
    CDavLock::LockKey(path, key);
    // Views into the tokens of the locks, valid because nothing below changes the table. They
    // become the state that HoldsFor tests the conditions against.
    std::vector<std::string_view> tokens;
    bool sharedLock = false;
    bool sharedNamed = false;
    for (const auto& lock : locks) {
        if (!lock->Covers(key, below))
            continue;
        tokens.emplace_back(lock->token.data, static_cast<size_t>(lock->token.length));
        const bool named = hasIf && conditions.Submits(tokens.back());
        // An exclusive lock that is not named ends the check at once. Shared ones are only noted,
        // because naming one of them is enough: with two on the path, the token of either will do.
        if (lock->shared) {
            sharedLock = true;
            sharedNamed = sharedNamed || named;
        } else if (!named) {
            return kDavLocked;
        }
    }
    if (sharedLock && !sharedNamed)
        return kDavLocked;
    // A header can name the needed token and still fail here, for instance when the same list also
    // asks for another entity tag.
    if (hasIf && !conditions.HoldsFor(path, tokens, entityTag ? entityTag : "", !destination))
        return kDavPreconditionFailed;
    return 0;
}
