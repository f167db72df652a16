/*
 * Turns authentication codes and mechanism flags into text, and mechanism names back into flags,
 * by lookup in two constant tables.
 */
#include "net/auth_result.h"

#include "foundation/text/verb_table.h"

namespace {

struct MechName {
    int flag;
    const char* name;
};

const MechName kMechNames[] = {
    {kAuthMechPlain, "PLAIN"},       {kAuthMechCramMD5, "CRAM-MD5"},
    {kAuthMechLogin, "LOGIN"},       {kAuthMechNTLM, "NTLM"},
    {kAuthMechDigestMD5, "DIGEST-MD5"}, {kAuthMechKerberosV4, "KERBEROS_V4"},
};

// Indexed by the negated code, so the order must follow the enum: kAuthBadPassword is -6 and picks
// entry 6, "Incorrect password".
const char* const kResultTexts[] = {
    "Authenticated", "Error",         "Continue",        "Uninitialized", "Bad parameter",
    "User not found", "Incorrect password", "Bad protocol", "Not implemented", "Out of memory",
};

}  // namespace

const char* AuthResultText(int code)
{
    if (code > 0 || code < kAuthNoMemory)
        return "Unknown";
    return kResultTexts[-code];
}

const char* AuthMechName(int flag)
{
    // Compares the whole value, so two flags combined, such as 1 | 2 = 3, match no entry.
    for (const MechName& mech : kMechNames)
        if (mech.flag == flag)
            return mech.name;
    return nullptr;
}

int AuthMechFromName(const char* name)
{
    const MechName* mech = FindVerb(kMechNames, name);
    return mech ? mech->flag : 0;
}
