/*
 * Turns the results of a failed message into its error text and then into a report queued for
 * those the action flags name. SetDeliveryErrorText has to run before Send, which builds the
 * report from the failed message as it stands. Send makes the report in a store, sets its sender
 * and recipients, fills in the text last and queues it directly or through the processor. When a
 * made report is not queued, it is deleted from the store it was made in.
 */
#include "smtp/relay/delivery_report.h"

#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email_address.h"
#include "message/ndr_settings.h"
#include "message/store_email.h"
#include "message/system_email.h"
#include "smtp/relay/delivery_status.h"
#include "storage/email_store.h"
#include "smtp/smtp_result.h"

#include <cstring>

void SetDeliveryErrorText(CStoreEmail& message)
{
    // Text already set is kept in front, so the lines of an earlier call stay and this call's
    // follow them.
    const char* old = message.metaValues.Get("error");
    std::string text = old ? old : "Error: delivery failed";
    for (const CSMTPRecipient& result : message.results) {
        const char* label = nullptr;
        if (result.status == kRecipientDeferred)
            label = " - Failed (comms): ";
        else if (result.status == kRecipientGivenUp)
            label = " - Failed: ";
        else if (result.status == kRecipientFailed)
            label = " - Permanent Failure: ";
        // Results with another status, such as delivered ones, add no line.
        if (!label)
            continue;
        // With no earlier text, recipient bob refused with "550 No such user" gives "Error:
        // delivery failed\r\n  \tbob - Permanent Failure: 550 No such user".
        text += "\r\n  \t";
        text += result.address ? *result.address : "";
        text += label;
        text += result.error ? *result.error : "";
    }
    message.SetMeta("error", text.c_str());
    message.SetModified(1);
}

int32_t CDeliveryReport::Send(CStoreEmail& failed, const char* systemType, CLog* log)
{
    if (!settings)
        return kSmtpFailed;
    // Without a processor the report is made in the Queue store itself and only has to be added
    // there; with one it is made in workStore and submitted from there.
    const bool direct = processor == nullptr;
    CEmailStore* madeIn = direct ? queue : workStore;
    const char* domain = processor ? processor->GetPrimaryDomain() : primaryDomain.c_str();
    const CSZList* senders = processor ? processor->GetAdminAddresses() : administrators;
    std::unique_ptr<CSystemEmail> report =
        settings->CreateEmail(domain, "deliveryndr", madeIn ? &madeIn->Files() : nullptr, senders);
    if (!report)
        return kSmtpFailed;
    // Marks the report as a system message: should it fail in turn, FailMessage passes this value
    // back to Send, which then drops the new report.
    report->SetMeta("systype", "sendalert");
    // A report goes from the null reverse path, so that no report is ever
    // made on a report (RFC 5321 section 4.5.5), as a MIME message whose
    // From names this server's mailer daemon unless a sender address is
    // configured.
    report->SetSender(" ");
    if (settings->senderAddress.length <= 0)
        report->SetFrom(settings->MailerDaemonFrom(domain).data);
    // The report's file was made in its store: it goes again unless queued.
    auto drop = [&report, madeIn]() {
        if (madeIn)
            madeIn->Delete(report.get());
        return 0;
    };
    // Tested only after the report was made, so a failed system message gives 0, which FailMessage
    // counts as an error, and not kSmtpFailed.
    if (systemType && *systemType)
        return drop();

    auto addTo = [&report](const char* address, bool toHeader) {
        report->envelope.AddRecipient(address);
        if (toHeader) {
            report->toField.AddText(address);
            report->toField.SetChanged();
        }
    };
    // The flags combine: actions 10 is 2 + 8, a report to the sender and the administrators.
    if (actions & kRetryActionReportSender) {
        std::string to;
        if (const char* path = failed.traceFields.GetReturnPath(); path && *path)
            to = path;
        else if (const CEmailAddress* sender = failed.envelope.GetSender(); sender && sender->GetAddress(true))
            to = sender->GetAddress(true);
        // A missing or malformed sender address is skipped without ending the report, as the other
        // flags may still add recipients.
        CEmailAddress parsed(to.c_str(), nullptr);
        if (!to.empty() && parsed.IsValid(false))
            addTo(parsed.GetAddress(), true);
    }
    if ((actions & kRetryActionReportAdmins) && administrators)
        for (int32_t i = 0; i < administrators->count; ++i)
            if (const char* address = administrators->GetItem(i); address && *address)
                addTo(address, false);
    if ((actions & kRetryActionReportForward) && !forwardAddress.empty())
        addTo(forwardAddress.c_str(), true);

    const int32_t recipients = report->envelope.GetRecipientCount();
    if (recipients == 0 || !queue || !madeIn)
        return drop();
    report->FillReason(processor ? processor->GetLocalDomains() : nullptr, failed,
                       DeliveryStatusText(failed, domain ? domain : "").c_str());
    // Add signals success with 0, Submit with a nonzero value, hence the comparison on one side
    // only.
    int stored = direct ? queue->Add(report.get()) == 0 : processor->Submit(workStore, *report, false);
    if (!stored) {
        if (log)
            log->Printf(kLogWarning, kLogCritical, "The delivery failure report on email <%s> could not be queued",
                        failed.GetName());
        return drop();
    }
    return recipients;
}
