/*
 * Builds the complete SMTP reply for a failure from a table of codes and text patterns.
 * FormatSMTPFailure looks the row up, splits its text at line feeds, puts the code and any
 * enhanced status in front of each line and fills the "%s" marks from the values. One position in
 * the values runs on across the lines, so they must be passed in the order in which the whole
 * pattern reads.
 */
#include "smtp/smtp_failure.h"

#include <cstdio>
#include <string>

namespace {

struct FailureReply {
    SMTPFailure failure;
    int code;
    const char* enhanced;  // "" for none
    const char* text;      // lines split by "\n"; "%s" takes a value
};

// The texts are what clients and tests have always read: they change with
// care.
constexpr FailureReply kReplies[] = {
    {SMTPFailure::LineTooLong, 500, "5.5.2", "Line too long"},
    {SMTPFailure::BadSequence, 503, "", "Bad sequence of commands (specify MAIL first)"},
    {SMTPFailure::CommandUnknown, 500, "", "Command Unknown: '%s'"},
    {SMTPFailure::CommandUsage, 501, "", "Usage: %s"},
    {SMTPFailure::NoSender, 503, "", "No sender specified"},
    {SMTPFailure::BadHelo, 501, "", "Syntax error in parameters or arguments"},
    {SMTPFailure::StartTLSUnsupported, 500, "", "Command unsupported 'STARTTLS'"},
    {SMTPFailure::StartTLSAgain, 500, "", "Command unsupported 'STARTTLS', already SSL"},
    {SMTPFailure::AuthDisabled, 502, "", "Command is locally disabled"},
    {SMTPFailure::AuthNoMechanism, 504, "", "Invalid authentication type"},
    {SMTPFailure::AuthDisallowed, 504, "", "Disallowed authentication type"},
    {SMTPFailure::AuthUnrecognized, 504, "", "Unrecognized authentication type"},
    {SMTPFailure::AuthRejected, 535, "5.7.8", "Authentication rejected"},
    {SMTPFailure::AuthCancelled, 501, "5.5.4", "Authentication cancelled"},
    {SMTPFailure::InvalidAddress, 553, "", "Invalid address syntax"},
    {SMTPFailure::SenderNotAllowed, 553, "", "Sender not allowed"},
    {SMTPFailure::TooLarge, 552, "", "Message size exceeds fixed maximum %s: %s %s"},
    {SMTPFailure::IntakeRefused, 451, "4.3.0", "%s"},
    {SMTPFailure::InsufficientStorage, 452, "", "Requested action not taken: insufficient system storage"},
    {SMTPFailure::InternalError, 451, "", "Internal Server Processing Error"},
    {SMTPFailure::DKIMFailed, 550, "", "Message failed DKIM Policy processing: %s"},
    {SMTPFailure::TooManyRecipients, 452, "4.5.3", "Too many recipients"},
    {SMTPFailure::AuthenticationRequired, 530, "", "Authentication required"},
    {SMTPFailure::InvalidRecipient, 550, "", "Invalid Recipient: <%s>"},
    {SMTPFailure::RelayRejected, 550, "5.7.1", "<%s> Relay operation rejected"},
    {SMTPFailure::TryLater, 451, "4.7.1", "Please try again later"},
    {SMTPFailure::SPFFailed, 550, "5.7.1", "SPF %s: check failed for IP %s"},
    {SMTPFailure::SPFFailedExplained, 550, "5.7.1", "SPF %s: check failed for IP %s\nThe domain %s explains:\n%s"},
    {SMTPFailure::SPFTempError, 451, "4.4.3", "SPF %s: temporary DNS error checking IP %s"},
    {SMTPFailure::BlockListed, 554, "", "Service unavailable; %s [%s] blocked%s%s"},
    {SMTPFailure::UnknownParameter, 555, "5.5.4", "Unsupported parameter %s"},
    {SMTPFailure::BadBodyType, 501, "5.5.4", "Unsupported BODY type %s"},
    {SMTPFailure::ShuttingDown, 421, "4.3.2", "%s Service shutting down, closing transmission channel"},
    {SMTPFailure::AuthAgain, 503, "5.5.1", "Already authenticated"},
    {SMTPFailure::AuthInTransaction, 503, "5.5.1", "AUTH not permitted during a mail transaction"},
    {SMTPFailure::SenderAgain, 503, "5.5.1", "Sender already specified"},
    {SMTPFailure::UnclosedPath, 501, "5.5.4", "Syntax error in the path: missing >"},
    {SMTPFailure::StartTLSParameter, 501, "5.5.4", "Syntax error (no parameters allowed)"},
};

// Null means that the failure has no row, which FormatSMTPFailure must handle before it reads any
// field.
const FailureReply* FindReply(SMTPFailure failure)
{
    for (const FailureReply& reply : kReplies) {
        if (reply.failure == failure)
            return &reply;
    }
    return nullptr;
}

}  // namespace

// SPFFailedExplained with the values "fail", "A", "B" and "C" gives three lines: "550-5.7.1 SPF
// fail: check failed for IP A", "550-5.7.1 The domain B explains:" and "550 5.7.1 C", each ended
// by CR LF.
void FormatSMTPFailure(CStr& out, SMTPFailure failure, std::initializer_list<std::string_view> values)
{
    const FailureReply* reply = FindReply(failure);
    // A failure without a row is answered as InternalError is: code 451, no enhanced status and
    // the same text.
    const std::string_view pattern = reply ? reply->text : "Internal Server Processing Error";
    const std::string_view enhanced = reply ? reply->enhanced : "";
    char code[8];
    std::snprintf(code, sizeof code, "%03d", reply ? reply->code : 451);
    const auto* value = values.begin();
    std::string written;
    size_t start = 0;
    for (;;) {
        const size_t end = pattern.find('\n', start);
        // On the last line end is npos, and that count makes substr take the rest of the pattern.
        const std::string_view line = pattern.substr(start, end == std::string_view::npos ? end : end - start);
        written += code;
        // A hyphen after the code tells the client that more lines follow; the space marks the
        // last one, so swapping them would leave it waiting or end the reply early.
        written += end == std::string_view::npos ? ' ' : '-';
        if (!enhanced.empty()) {
            written.append(enhanced);
            written += ' ';
        }
        for (size_t at = 0; at < line.size(); ++at) {
            // Only the pattern is searched for marks, so a "%s" inside a value is copied
            // literally. At the last character the comparison sees just one, so a lone "%" there
            // is ordinary text.
            if (line.compare(at, 2, "%s") == 0) {
                // A mark with no value left is dropped from the text, and values beyond the last
                // mark are ignored.
                if (value != values.end())
                    written.append(*value++);
                // Together with the loop's own step this passes both characters of the mark.
                ++at;
            } else {
                written += line[at];
            }
        }
        written += "\r\n";
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    out.Set(static_cast<int32_t>(written.size()), written.data());
}
