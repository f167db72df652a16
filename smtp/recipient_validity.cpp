/*
 * Refuses recipients that neither the local-address table nor the configured user list knows.
 * Check is the way in and accepts everything while Active is false; otherwise the table is tried
 * first, then the users, and the first hit accepts.
 */
#include "smtp/recipient_validity.h"

#include "core/logs/log.h"
#include "foundation/rules/wildmatch.h"
#include "mailcore/local_address_table.h"
#include "smtp/relay_rules.h"
#include "smtp/smtp_counters.h"
#include "smtp/smtp_failure.h"

#include <cstring>
#include <strings.h>

bool CRecipientValidity::Active() const
{
    // With no users and an empty or absent table there is nothing to compare with and every
    // recipient would be refused, so the check then stays off even if the setting is on.
    return userRestrictRecipient && (!users.empty() || (table && table->Count() > 0));
}

bool CRecipientValidity::IsValidRecipient(const char* address) const
{
    if (!address || !*address)
        return false;
    if (table) {
        if (const LocalAddressEntry* entry = table->Find(address)) {
            if (log)
                log->Printf(kLogMessage, kLogDebug, "Recipient <%s> is a valid %s", address,
                            LocalAddressTypeName(entry->type));
            return true;
        }
    }
    for (const std::string& user : users) {
        const bool wildcard = user.find_first_of("*?") != std::string::npos;
        if (wildcard ? WildMatch(user.c_str(), address, 0) == 1 : strcasecmp(user.c_str(), address) == 0) {
            if (log)
                log->Printf(kLogMessage, kLogDebug, "Recipient <%s> is listed in config file. Valid recipient.",
                            address);
            return true;
        }
    }
    return false;
}

int CRecipientValidity::Check(const char* address, RelayVerdict& verdict) const
{
    if (!Active())
        return 1;
    if (log)
        log->Printf(kLogMessage, kLogFull, "Checking to see if recipient <%s> is valid", address ? address : "");
    // A null or empty address is never valid, so it is refused here once the check is active.
    if (IsValidRecipient(address))
        return 1;
    FormatSMTPFailure(verdict.reply, SMTPFailure::InvalidRecipient, {address ? address : ""});
    verdict.reason.Format("Recipient is not a valid destination email address (Group, Route, Responder or user)");
    if (counters)
        counters->Count(kEmailRecvInvalidRecip);
    return 0;
}
