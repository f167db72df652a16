/*
 * Makes the built-in mechanisms by name and runs the PLAIN and LOGIN exchanges. Each Step call
 * moves stepCount forward, gathers the user name and password into the base class fields and ends
 * in the authenticator's CheckPassword, so Start must have bound an authenticator by then.
 */
#include "net/auth_builtin.h"

#include "foundation/text/string_trim.h"
#include "net/auth_result.h"

#include <cstring>
#include <string>

namespace {

void SetText(CStr& text, const char* data, int32_t length)
{
    text.Set(length, data);
}

bool HasData(const CBinStr* in)
{
    return in && in->length > 0;
}

}  // namespace

CServerMechanism* CreateBuiltinMechanism(const char* name, int mask)
{
    struct BuiltinMechanism {
        int flag;
        CServerMechanism* (*make)();
    };
    static const BuiltinMechanism kMechanisms[] = {
        {kAuthMechLogin, []() -> CServerMechanism* { return new CLoginMechanism(); }},
        {kAuthMechPlain, []() -> CServerMechanism* { return new CPlainMechanism(); }},
        {kAuthMechNTLM, []() -> CServerMechanism* { return new CNTLMServerMechanism(); }},
        {kAuthMechCramMD5, []() -> CServerMechanism* { return new CCramMD5Mechanism(); }},
    };
    // A name that is unknown or masked out gives 0, which matches no entry. DIGEST-MD5 has no
    // entry, so it yields null even when the mask allows it.
    const int flag = AuthMechFromName(name) & mask;
    for (const BuiltinMechanism& mechanism : kMechanisms)
        if (mechanism.flag == flag)
            return mechanism.make();
    return nullptr;
}

int CPlainMechanism::Step(const CBinStr* in, CBinStr&)
{
    if (stepCount > 1)
        return kAuthError;
    // A call without data may be repeated, as the count stays at 1; the first call with data
    // raises it to 2, and further calls fail.
    stepCount = 1;
    if (!in)
        return kAuthContinue;
    ++stepCount;
    const char* data = in->data ? in->data : "";
    const char* end = data + in->length;
    // The data is an identity, which is ignored, then a zero byte, the user, a zero byte and the
    // password. For an empty identity, "bob" and "secret", the zeros are at 0 and 4 and the
    // password is bytes 5 to 10.
    const char* firstZero = static_cast<const char*>(std::memchr(data, 0, in->length));
    if (!firstZero)
        return kAuthError;
    const char* user = firstZero + 1;
    const char* secondZero = static_cast<const char*>(std::memchr(user, 0, end - user));
    if (!secondZero || secondZero == user || secondZero + 1 == end)
        return kAuthError;
    std::string userText(TrimmedView(std::string_view(user, secondZero - user)));
    std::string passwordText(TrimmedView(std::string_view(secondZero + 1, end - (secondZero + 1))));
    SetText(userName, userText.data(), static_cast<int32_t>(userText.size()));
    SetText(password, passwordText.data(), static_cast<int32_t>(passwordText.size()));
    std::fill(passwordText.begin(), passwordText.end(), '\0');
    if (!authenticator)
        return kAuthUninitialized;
    return authenticator->CheckPassword(GetUserName(), password.data ? password.data : "");
}

int CLoginMechanism::Step(const CBinStr* in, CBinStr& out)
{
    switch (stepCount) {
    case 0:
        stepCount = 1;
        if (!HasData(in)) {
            out.AppendSz("Username:");
            return kAuthContinue;
        }
        // Data in the first call is already the user name, so the "Username:" prompt is skipped
        // and "Password:" is sent at once.
        [[fallthrough]];
    case 1:
        stepCount = 2;
        if (HasData(in))
            SetText(userName, in->data, in->length);
        out.AppendSz("Password:");
        return kAuthContinue;
    case 2:
        stepCount = 3;
        if (HasData(in))
            SetText(password, in->data, in->length);
        if (!authenticator)
            return kAuthUninitialized;
        return authenticator->CheckPassword(GetUserName(), password.data ? password.data : "");
    default:
        return kAuthError;
    }
}
