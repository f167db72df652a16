/*
 * Fills and reads the state of one web session. MakeId gives it a random name and the cookie text
 * that carries it, and NameFromCookie gets the name back out of such a text. Named values are all
 * held as text under lower-cased keys, so the number accessors convert on the way in and out.
 */
#include "net/http_web_session.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/ascii_case.h"
#include "net/net_result.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <openssl/rand.h>
#include <utility>

CWebSession::CWebSession() : lastAccess(static_cast<int64_t>(time(nullptr))) {}

int CWebSession::MakeId(const char* /*text*/)
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        return kNetFailed;
    // Reached only once the random bytes are there, so a failed call leaves the old name and
    // cookie text as they were.
    name.Set(0, "");
    for (unsigned char byte : random)
        name.AppendFormat("%02x", byte);
    lastAccess = static_cast<int64_t>(time(nullptr));
    CStr plain;
    plain.Append(name.length, name.data);
    plain.AppendFormat(",%lld", static_cast<long long>(lastAccess));
    char* encoded = nullptr;
    Base64Encode(plain.data, plain.length, &encoded, 0);
    cookieText.Set(0, "");
    // White space and line breaks in the encoded text are dropped, so the cookie text is one
    // unbroken run.
    for (const char* p = encoded; p && *p; ++p)
        if (*p != '\r' && *p != '\n' && *p != ' ')
            cookieText.AppendChar(*p);
    free(encoded);
    return 0;
}

void CWebSession::SetUser(const char* userName)
{
    user.Set(0, "");
    if (userName)
        user.AppendSz(userName);
}

void CWebSession::SetValue(const char* valueName, const char* text)
{
    values[AsciiLowerCopy(valueName ? valueName : "")] = text ? text : "";
}

void CWebSession::SetValueInt(const char* valueName, int64_t n)
{
    values[AsciiLowerCopy(valueName ? valueName : "")] = std::to_string(n);
}

const char* CWebSession::GetValue(const char* valueName) const
{
    auto found = values.find(AsciiLowerCopy(valueName ? valueName : ""));
    return found == values.end() ? nullptr : found->second.c_str();
}

int64_t CWebSession::GetValueInt(const char* valueName) const
{
    const char* text = GetValue(valueName);
    int64_t n = 0;
    // Leading digits are enough, so "12abc" gives 12; a leading space or a number too large for 64
    // bits gives 0.
    if (!text || std::from_chars(text, text + strlen(text), n).ec != std::errc())
        return 0;
    return n;
}

void CWebSession::EndParts()
{
    // Moved out first, so components is already null while OnSessionEnd runs and a second EndParts
    // does nothing.
    std::unique_ptr<CWebSessionPart> ended = std::move(components);
    if (ended)
        ended->OnSessionEnd(this);
}

bool CWebSession::NameFromCookie(const char* cookie, CStr& out)
{
    out.Set(0, "");
    if (!cookie || !*cookie)
        return false;
    char* decoded = nullptr;
    int32_t length = Base64Decode(cookie, &decoded);
    const char* comma = decoded ? static_cast<const char*>(memchr(decoded, ',', length)) : nullptr;
    if (comma)
        out.Set(static_cast<int32_t>(comma - decoded), decoded);
    free(decoded);
    return comma != nullptr && out.length > 0;
}
