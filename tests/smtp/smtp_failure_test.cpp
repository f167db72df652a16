// The SMTP server's table of failures and their replies: each failure
// writes the reply clients have always read, its values in place, one
// CR LF per line and continuation lines for a reply of several.
#include "smtp/smtp_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compares the exact bytes FormatSMTPFailure writes with the reply expected for each failure. A
// row holds the failure, the values to put in and the whole reply with its line ends; Written
// turns the row's values into a call and returns the text. Clients read these replies, so a
// changed wording, code or CR LF has to fail here.
struct FailureCase {
    SMTPFailure failure;
    // The views don't own their text. The rows point them at string literals, which outlive the
    // table; a temporary std::string would leave them dangling.
    std::vector<std::string_view> values;
    const char* reply;
};

// Returns the reply for up to four values.
std::string Written(SMTPFailure failure, const std::vector<std::string_view>& values)
{
    CStr out;
    // Text already in the buffer must be replaced: if the formatter appended instead, each reply
    // would begin with "left over" and fail.
    out.AppendSz("left over");
    // A braced list has its length fixed in the source, so each number of values needs a call of
    // its own.
    switch (values.size()) {
    case 0: FormatSMTPFailure(out, failure); break;
    case 1: FormatSMTPFailure(out, failure, {values[0]}); break;
    case 2: FormatSMTPFailure(out, failure, {values[0], values[1]}); break;
    case 3: FormatSMTPFailure(out, failure, {values[0], values[1], values[2]}); break;
    // Meant for exactly four values: a fifth would be dropped silently, so a longer row needs a
    // new case.
    default: FormatSMTPFailure(out, failure, {values[0], values[1], values[2], values[3]}); break;
    }
    // A std::string can't be built from a null pointer, hence the empty literal. The explicit
    // length keeps a stray NUL byte in the comparison instead of ending the text there.
    return std::string(out.data ? out.data : "", static_cast<size_t>(out.length));
}

TEST(SMTPFailureTable, EachFailureWritesItsReply)
{
    // Some rows fix more than wording. The "%s" in CommandUnknown must come back untouched, so
    // values aren't read as formats. SPFFailedExplained spreads four values over three lines,
    // "550-" on the first two and "550 " on the last. BlockListed takes " using " with its own
    // spaces, so two empty values end the reply right after "blocked".
    const std::vector<FailureCase> cases = {
        {SMTPFailure::LineTooLong, {}, "500 5.5.2 Line too long\r\n"},
        {SMTPFailure::BadSequence, {}, "503 Bad sequence of commands (specify MAIL first)\r\n"},
        {SMTPFailure::CommandUnknown, {"XYZZY %s"}, "500 Command Unknown: 'XYZZY %s'\r\n"},
        {SMTPFailure::CommandUsage, {"AUTH"}, "501 Usage: AUTH\r\n"},
        {SMTPFailure::NoSender, {}, "503 No sender specified\r\n"},
        {SMTPFailure::BadHelo, {}, "501 Syntax error in parameters or arguments\r\n"},
        {SMTPFailure::StartTLSUnsupported, {}, "500 Command unsupported 'STARTTLS'\r\n"},
        {SMTPFailure::StartTLSAgain, {}, "500 Command unsupported 'STARTTLS', already SSL\r\n"},
        {SMTPFailure::AuthDisabled, {}, "502 Command is locally disabled\r\n"},
        {SMTPFailure::AuthNoMechanism, {}, "504 Invalid authentication type\r\n"},
        {SMTPFailure::AuthDisallowed, {}, "504 Disallowed authentication type\r\n"},
        {SMTPFailure::AuthUnrecognized, {}, "504 Unrecognized authentication type\r\n"},
        {SMTPFailure::AuthRejected, {}, "535 5.7.8 Authentication rejected\r\n"},
        {SMTPFailure::AuthCancelled, {}, "501 5.5.4 Authentication cancelled\r\n"},
        {SMTPFailure::InvalidAddress, {}, "553 Invalid address syntax\r\n"},
        {SMTPFailure::SenderNotAllowed, {}, "553 Sender not allowed\r\n"},
        {SMTPFailure::TooLarge, {"message size", "1000", "bytes"},
         "552 Message size exceeds fixed maximum message size: 1000 bytes\r\n"},
        {SMTPFailure::IntakeRefused, {"the archive refuses copies"}, "451 4.3.0 the archive refuses copies\r\n"},
        {SMTPFailure::InsufficientStorage, {}, "452 Requested action not taken: insufficient system storage\r\n"},
        {SMTPFailure::InternalError, {}, "451 Internal Server Processing Error\r\n"},
        {SMTPFailure::DKIMFailed, {"msg1"}, "550 Message failed DKIM Policy processing: msg1\r\n"},
        {SMTPFailure::TooManyRecipients, {}, "452 4.5.3 Too many recipients\r\n"},
        {SMTPFailure::AuthenticationRequired, {}, "530 Authentication required\r\n"},
        {SMTPFailure::InvalidRecipient, {"bob@local.test"}, "550 Invalid Recipient: <bob@local.test>\r\n"},
        {SMTPFailure::RelayRejected, {"bob@remote.test"}, "550 5.7.1 <bob@remote.test> Relay operation rejected\r\n"},
        {SMTPFailure::TryLater, {}, "451 4.7.1 Please try again later\r\n"},
        {SMTPFailure::SPFFailed, {"MAIL", "192.0.2.1"}, "550 5.7.1 SPF MAIL: check failed for IP 192.0.2.1\r\n"},
        {SMTPFailure::SPFFailedExplained, {"MAIL", "192.0.2.1", "remote.test", "not our host"},
         "550-5.7.1 SPF MAIL: check failed for IP 192.0.2.1\r\n550-5.7.1 The domain remote.test explains:\r\n"
         "550 5.7.1 not our host\r\n"},
        {SMTPFailure::SPFTempError, {"MAIL", "192.0.2.1"},
         "451 4.4.3 SPF MAIL: temporary DNS error checking IP 192.0.2.1\r\n"},
        {SMTPFailure::BlockListed, {"IP", "192.0.2.1", " using ", "bl.test"},
         "554 Service unavailable; IP [192.0.2.1] blocked using bl.test\r\n"},
        {SMTPFailure::BlockListed, {"IP", "192.0.2.1", "", ""}, "554 Service unavailable; IP [192.0.2.1] blocked\r\n"},
    };
    // The enumerator is printed as its number because a scoped enum doesn't convert to one by
    // itself; both BlockListed rows show the same number.
    for (const FailureCase& c : cases)
        EXPECT_EQ(Written(c.failure, c.values), c.reply) << static_cast<int>(c.failure);
    // A value missing from the call leaves its place empty.
    EXPECT_EQ(Written(SMTPFailure::InvalidRecipient, {}), "550 Invalid Recipient: <>\r\n");
}

}  // namespace
