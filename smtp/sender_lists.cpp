/*
 * Decides whether an envelope sender is accepted, from two pattern lists that are either
 * configured or set directly. Configure fetches the texts and hands them to SetPatterns, which
 * replaces both lists together; Check then asks the allowed list before the disallowed one and
 * accepts a sender that neither matches.
 */
#include "smtp/sender_lists.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/text/binstr.h"
#include "smtp/address_patterns.h"

#include <cstring>

namespace {

constexpr int32_t kLoggedPatternLength = 1024;

void LogPatterns(CLog* log, const char* what, const CWildList* list)
{
    if (!log || !list)
        return;
    // Shortens only the logged text, not the list: 1024 characters are logged whole, while 1500
    // become the first 1024 and "...".
    CStr joined;
    list->JoinItems(joined, ",", 0, 0);
    if (joined.length > kLoggedPatternLength) {
        joined.Mid(0, kLoggedPatternLength);
        joined.AppendSz("...");
    }
    log->Printf(kLogMessage, kLogFull, "%s %s", what, joined.data ? joined.data : "");
}

}  // namespace

void CSenderLists::Configure(CConfig& config, CXMLElement* root, CLog* log)
{
    CStr refused;
    config.GetString(root, ConfigKey("smtpserver:disallowedfrom"), refused);
    CStr accepted;
    // Falls back on the result of the read, not on the text: an allowedfrom stored empty gives an
    // empty allowed list and does not bring in the spam blocker's.
    if (config.GetString(root, ConfigKey("smtpserver:allowedfrom"), accepted) != 0) {
        accepted.Set(0, nullptr);
        config.GetString(root, ConfigKey("spamblocker:allowedfrom"), accepted);
    }
    SetPatterns(refused.data, accepted.data);
    LogPatterns(log, "Disallowing emails from", disallowed.get());
    LogPatterns(log, "Allowing emails from", allowed.get());
}

void CSenderLists::SetPatterns(const char* refusedText, const char* acceptedText)
{
    disallowed = AddressPatternsOf(refusedText);
    allowed = AddressPatternsOf(acceptedText);
}

int CSenderLists::Check(const char* sender, bool* allowedMark, CLog* log) const
{
    // Cleared first, so the mark is true only for a match of the allowed list and a sender
    // accepted by default can be told apart.
    if (allowedMark)
        *allowedMark = false;
    if (allowed) {
        const int32_t match = FindAddressPattern(allowed.get(), sender);
        if (match >= 0) {
            if (allowedMark)
                *allowedMark = true;
            if (log)
                log->Printf(kLogMessage, kLogDebug, "Sender <%s> matched allowed sender '%s'", sender,
                            allowed->GetItem(match));
            return 1;
        }
    }
    if (disallowed) {
        const int32_t match = FindAddressPattern(disallowed.get(), sender);
        if (match >= 0) {
            // The matching entry is named only when the log also passes debug lines; otherwise the
            // refusal is logged without it.
            if (log && log->Passes(kLogMessage, kLogDebug))
                log->Printf(kLogMessage, kLogVerbose, "Sender <%s> matches blocked senders list, entry '%s'", sender,
                            disallowed->GetItem(match));
            else if (log)
                log->Printf(kLogMessage, kLogVerbose, "Sender <%s> matches blocked senders list", sender);
            return 0;
        }
    }
    return 1;
}

int64_t CSenderLists::GetMemorySize() const
{
    int64_t bytes = 0;
    for (const CWildList* list : {disallowed.get(), allowed.get()}) {
        // Counts the pattern texts with their terminators, so "a@b" adds 4; the list objects
        // themselves are not included.
        for (int32_t i = 0; list && i < list->count; ++i)
            bytes += list->GetItem(i) ? static_cast<int64_t>(std::strlen(list->GetItem(i))) + 1 : 0;
    }
    return bytes;
}
