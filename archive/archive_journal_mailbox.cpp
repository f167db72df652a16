// EXCHANGEJOURNALENABLE's directory work.
#include "archive/archive_journal_mailbox.h"

#include "core/logs/log.h"
#include "mailcore/exchange/exchange_config.h"
#include "users/directory/ad_users.h"

// Gathers any failure of the directory steps in one string, error, which decides the answer at the
// end. Exchange 2007 and 2010 succeed before any directory access; otherwise the current recipient
// is read first, and what it holds decides between a look-up for the log and a write.
std::string EnableJournalMailbox(const JournalMailboxRequest& request, const LdapSecurity& security, CLog* log)
{
    int32_t version = kExchangeUnknown;
    if (!GetExchangeVersion(&version, nullptr))
        return "Exchange not detected on this machine";
    if (version == kExchange2007 || version == kExchange2010)
        return "Success";
    CExchangeConfig config(security);
    config.Load();
    const ExchangeDirectory directory{"", request.machine, request.administrator, request.password};
    std::string recipient, messages, error;
    long heuristics = 0;
    if (config.GetJournalRecipient(directory, request.index, &recipient, &heuristics, &messages) != kADSIOk) {
        error = "Couldn't get journal mailbox from Exchange (" + messages + ")";
    } else if (heuristics == kEnvelopeJournaling && !recipient.empty()) {
        std::string mail;
        HResult result = kHrOk;
        const int found = FindMailByDN(config, "", request.machine, request.administrator, request.password, recipient,
                                       &mail, &result);
        // A failed look-up is only logged: error stays empty and the answer is still "Success", as
        // the recipient is already set.
        if (log && (found != kADSIOk || mail.empty()))
            log->Printf(kLogError, kLogCritical, "Couldn't find Exchange journal mailbox for user DN (%s), (Error 0x%x)",
                        recipient.c_str(), result);
        else if (log && log->Passes(kLogConfig, kLogDebug))
            log->Printf(kLogConfig, kLogDebug, "Using journal mailbox from exchange %s DN (%s)", mail.c_str(),
                        recipient.c_str());
        else if (log)
            log->Printf(kLogConfig, kLogVerbose, "Using journal mailbox from exchange %s", mail.c_str());
    } else {
        // Reached without a recipient, or with one but no envelope journaling. A recipient that
        // was found wins over the request's mailbox, which counts only when none was read.
        const std::string written = !recipient.empty() ? recipient : request.mailbox;
        // The read may have left text here; clearing it keeps that out of the write's error.
        messages.clear();
        // With neither name there is nothing to write, and error stays empty.
        if (!written.empty() && config.SetJournalRecipient(directory, request.index, written, &messages) != kADSIOk)
            error = "Couldn't set journal mailbox from Exchange (" + messages + ")";
    }
    if (error.empty())
        return "Success";
    if (log)
        log->Printf(kLogError, kLogCritical, "%s", error.c_str());
    return error;
}
