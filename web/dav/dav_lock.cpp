/*
 * Makes a lock from a request path, describes it as XML and decides which paths it reaches. The
 * constructor turns the path into a key with LockKey; Covers and PathUnder compare such keys, so a
 * raw request path must go through LockKey first. The end of a lock follows from granted and
 * timeout together, so a refresh has to move granted on.
 */
#include "web/dav/dav_lock.h"

#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "foundation/codecs/hex.h"
#include "foundation/text/markup_escape.h"
#include "net/auth_digest.h"
#include "web/dav/dav_property.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

CDavLock::CDavLock(const char* requestPath, int64_t now) : name(requestPath ? requestPath : ""), granted(now)
{
    LockKey(requestPath, path);
    holders.LoadText("");
    unsigned char random[16];
    if (AuthRandomBytes(random, sizeof random) != 0)
        return;
    // A version 4 UUID: unguessable, so a token proves that its bearer was
    // given it.
    random[6] = static_cast<unsigned char>((random[6] & 0x0f) | 0x40);
    random[8] = static_cast<unsigned char>((random[8] & 0x3f) | 0x80);
    std::string hex;
    AppendLowerHex(hex, std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12, starting at 0, 8, 12, 16 and 20.
    token.Format("opaquelocktoken:%.8s-%.4s-%.4s-%.4s-%.12s", hex.c_str(), hex.c_str() + 8,
                 hex.c_str() + 12, hex.c_str() + 16, hex.c_str() + 20);
}

void CDavLock::LowerTimeout(const char* timeoutHeader)
{
    if (!timeoutHeader)
        return;
    const char* second = strstr(timeoutHeader, "Second-");
    if (!second)
        return;
    char* end = nullptr;
    const long long asked = strtoll(second + 7, &end, 10);
    if (end == second + 7 || asked < 0)
        return;
    // Comparing before the cast keeps the stored value within 32 bits. An overflowing number comes
    // back from strtoll as the largest long long and so changes nothing, while "Second-0" is taken
    // and ends the lock at once.
    if (asked < timeout)
        timeout = static_cast<int32_t>(asked);
}

std::unique_ptr<CXMLElement> CDavLock::NewActiveLock(int64_t now) const
{
    auto active = NewDavProperty("activelock");
    active->AddChild(NewDavNestedProperty("locktype", "write").release());
    active->AddChild(NewDavNestedProperty("lockscope", shared ? "shared" : "exclusive").release());
    auto ownerElement = std::make_unique<CXMLElement>("owner", owner.data, 1, 0);
    ownerElement->AddAttribute("xmlns", "DAV:");
    active->AddChild(ownerElement.release());
    auto tokenElement = NewDavProperty("locktoken");
    tokenElement->AddChild(NewDavProperty("href", token.data).release());
    active->AddChild(tokenElement.release());
    active->AddChild(NewDavProperty("depth", deep ? "infinity" : "0").release());
    // Granted at 1000 with timeout 600, a lock has 400 seconds left at 1200; past its end it
    // reports 0.
    const int64_t left = granted + timeout - now;
    active->AddChild(NewDavProperty("timeout", ("Second-" + std::to_string(left > 0 ? left : 0)).c_str()).release());
    return active;
}

void CDavLock::AppendLockAnswer(CStr& out, int64_t now) const
{
    XMLWriteHeader(out, -1, "UTF-8");
    out.AppendSz("<a:prop");
    XMLWriteAttribute(out, -1, "xmlns:a", -1, "DAV:");
    out.AppendSz("><a:lockdiscovery>");
    NewActiveLock(now)->Write(out, kEscapeXml);
    out.AppendSz("</a:lockdiscovery>\r\n</a:prop>\r\n");
}

void CDavLock::LockKey(const char* requestPath, CStr& out)
{
    // "/docs/" and "docs" both give "/docs"; "/", "" and null give "/". The text is read after out
    // is emptied, so requestPath must not point into out.
    std::string_view text(requestPath ? requestPath : "");
    if (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    out.Set(0, "");
    if (text.empty() || text.front() != '/')
        out.AppendChar('/');
    out.Append(static_cast<int32_t>(text.size()), text.data());
}

bool CDavLock::Covers(const CStr& key, bool below) const
{
    const std::string_view at(key.data, static_cast<size_t>(key.length));
    const std::string_view locked(path.data, static_cast<size_t>(path.length));
    return locked == at || (deep && PathUnder(at, locked)) || (below && PathUnder(locked, at));
}

bool CDavLock::PathUnder(std::string_view inner, std::string_view outer)
{
    // The root already ends in a slash, so the general test below would miss "/a".
    if (outer == "/")
        return inner.size() > 1;
    // The slash test keeps "/docs2" from counting as below "/docs"; the size test makes its index
    // valid.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}
