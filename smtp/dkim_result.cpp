/*
 * Turns a result code into its fixed English text by walking a small constant table, with a
 * catch-all text for a code the table does not hold.
 */
#include "smtp/dkim_result.h"

const char* DKIMResultText(int code)
{
    struct Entry {
        int code;
        const char* text;
    };
    // A code added to the enum needs a row here to get its own text; kDKIMFailed (-1) has none and
    // so reads as the catch-all. The strings are literals, so the returned pointer stays valid for
    // the life of the process.
    static constexpr Entry kTexts[] = {
        {kDKIMSuccess, "Success"},
        {kDKIMPartial, "Partial"},
        {kDKIMNeutral, "Neutral"},
        {kDKIMSuccessExtra, "Success, but extra"},
        {kDKIMRevoked, "Key has been revoked"},
        {kDKIMBadArguments, "Arguments are not usable"},
        {kDKIMSyntax, "Message is not valid syntax. Signature could not be created/checked"},
        {kDKIMKeyUnavailable, "Cannot get domain key to verify signature (temporary failure)"},
        {kDKIMUnusableKey, "Unusable key, public if verifying, private if signing"},
        {kDKIMNoKey, "No public key available (permanent failure)"},
        {kDKIMNoSignature, "No signature available in message"},
        {kDKIMBadSignature, "Signature was available but failed to verify against domain specified key"},
        {kDKIMNoPolicy, "No policy found"},
        {kDKIMNoSelector, "No selector found"},
        {kDKIMNotInitialized, "Not initialized"},
        {kDKIMWaiting, "Awaiting lookup"},
        {kDKIMInternal, "Internal error"},
        {kDKIMResource, "Resource failure"},
        {kDKIMPermanent, "Permanent error"},
    };
    for (const Entry& entry : kTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown Error";
}
