/*
 * Keeps one login and tells callers whether storing it altered anything, with Copy routed through
 * Set so that both judge a change alike.
 */
#include "net/auth_info.h"

#include <cstring>

namespace {

// Replaces text with value (null: empty); true when it differed.
bool SetText(CSZBuf& text, const char* value)
{
    const char* now = text.data ? text.data : "";
    const char* next = value ? value : "";
    if (std::strcmp(now, next) == 0)
        return false;
    text.SetSz(next);
    return true;
}

}  // namespace

int CAuthInfo::Set(int newMechanism, const char* newUser, const char* newPassword, int newFlags,
                   const char* newDomain)
{
    bool changed = mechanism != newMechanism || flags != newFlags;
    mechanism = newMechanism;
    flags = newFlags;
    // The |= form still calls SetText once changed is true; a short-circuiting || would leave the
    // later texts unset.
    changed |= SetText(user, newUser);
    changed |= SetText(password, newPassword);
    changed |= SetText(domain, newDomain);
    return changed ? 1 : 0;
}

int CAuthInfo::Copy(const CAuthInfo& other)
{
    // A source with user "bob" and an empty domain gives a copy whose domain is "bob".
    return Set(other.mechanism, other.user.data, other.password.data, other.flags, other.GetAuthName());
}

const char* CAuthInfo::GetAuthName() const
{
    if (domain.data && *domain.data)
        return domain.data;
    return user.data ? user.data : "";
}
