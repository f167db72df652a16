/*
 * Builds the delivery status text from the results of a failed message: a block about the message,
 * then one for each recipient not delivered. Each recipient's error text is parsed as an SMTP
 * reply, which decides both the status code and whether the text is quoted as a diagnostic.
 * FoldedValue keeps a quoted reply of several lines within one field.
 */
#include "smtp/relay/delivery_status.h"

#include "foundation/time/date_text.h"
#include "message/store_email.h"
#include "smtp/smtp_reply.h"

namespace {

// The text as one field value: every line break (CR LF, CR or LF) with the
// blanks after it becomes a folding "\r\n " and the trailing ones go.
std::string FoldedValue(std::string_view text)
{
    // Trailing breaks go first; folded, they would leave a continuation line holding only a blank.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i];
            continue;
        }
        // Skips the rest of the run, so CR LF or several breaks give one fold and no empty line
        // that would end the block: "550-No\r\n550 User" becomes "550-No\r\n 550 User".
        while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n' || text[i + 1] == ' ' ||
                                       text[i + 1] == '\t'))
            ++i;
        out += "\r\n ";
    }
    return out;
}

}  // namespace

std::string DeliveryStatusText(const CStoreEmail& failed, std::string_view reportingHost)
{
    std::string out = "Reporting-MTA: dns; ";
    out += reportingHost;
    out += "\r\n";
    if (const int64_t arrived = failed.envelope.GetReceivedTime(); arrived > 0) {
        CStr date;
        SetDateTime(date, arrived, 0, 1);
        if (date.length > 0) {
            out += "Arrival-Date: ";
            out += date.View();
            out += "\r\n";
        }
    }
    for (const CSMTPRecipient& result : failed.results) {
        if (result.status == kRecipientDelivered)
            continue;
        const std::string_view error = result.error ? std::string_view(*result.error) : std::string_view();
        const SMTPReplyLine reply = ParseSMTPReplyLine(error);
        const SMTPReplyClass replyClass = SMTPReplyClassOf(reply.code);
        std::string status;
        // The most exact code wins: "550 5.1.1 No such user" gives 5.1.1, "550 No such user" gives
        // 5.0.0.
        if (!reply.enhanced.empty())
            status = reply.enhanced;
        else if (replyClass == kSMTPReplyTransient || replyClass == kSMTPReplyPermanent)
            status = std::to_string(static_cast<int>(replyClass)) + ".0.0";
        else
            status = result.status == kRecipientDeferred ? "4.4.1" : "5.4.4";
        // The leading CR LF follows a finished line and so makes the blank line between blocks.
        out += "\r\nFinal-Recipient: rfc822; ";
        out += result.address ? *result.address : "";
        out += "\r\nAction: failed\r\nStatus: ";
        out += status;
        out += "\r\n";
        if (replyClass != kSMTPReplyNone) {
            out += "Diagnostic-Code: smtp; ";
            out += FoldedValue(error);
            out += "\r\n";
        }
    }
    return out;
}
