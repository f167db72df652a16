/*
 * Holds the sender, recipients and message of one mail transaction, clears them in two independent
 * halves, and lists the envelope as escaped XML for the status.
 */
#include "smtp/smtp_transaction.h"

#include "core/xml/xml_writer.h"
#include "message/email_address.h"

#include <string_view>

namespace {

// Appends "<name>text</name>" with the text escaped.
void AppendTransactionElement(CStr& out, const char* name, std::string_view text)
{
    out.AppendFormat("<%s>", name);
    XMLAppendEscaped(out, static_cast<int32_t>(text.size()), text.data());
    out.AppendFormat("</%s>", name);
}

}  // namespace

void CSMTPTransaction::ResetSender()
{
    sender = CMailAddress();
    nullSender = false;
    senderAllowed = false;
    bodyType.clear();
}

void CSMTPTransaction::ReleaseMessage()
{
    // open falls together with the message, so that WriteStatusXML stops listing once the message
    // is gone.
    open = false;
    message.reset();
    declaredSize = 0;
    recipients.clear();
    dataBytes = -1;
}

void CSMTPTransaction::WriteStatusXML(CStr& out) const
{
    if (!open)
        return;
    AppendTransactionElement(out, "sndr", UnwrapBATV(std::string_view(sender.Address())));
    if (!recipients.empty()) {
        std::string joined;
        for (const std::string& recipient : recipients)
            joined += (joined.empty() ? "" : ",") + recipient;
        AppendTransactionElement(out, "rcpt", joined);
    }
    // A size of 0 is written as "0"; a negative one gives "-".
    AppendTransactionElement(out, "data", dataBytes < 0 ? std::string("-") : std::to_string(dataBytes));
}
