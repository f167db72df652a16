/*
 * Classifies an e-mail by its content type, sender, header lines and fixed phrases in the decoded
 * subject, and picks the failed recipient out of a delivery report. The tests run independently
 * and keep no state of their own, so one message can satisfy several of them. GetBouncedRecipients
 * goes from the most exact source to the vaguest: header lines, then the parts through
 * SearchReportParts, then the display text. Status parts are read by RecipientOfStatus, while
 * attached messages and the display text both end in FindFailedRecipientInText.
 */
#include "message/email_report_detection.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/html_text.h"
#include "message/mime_part.h"
#include "message/mime_result.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The same limit goes to GetContent for status parts and for attached messages.
constexpr int32_t kReportScanBytes = 2048;
// Levels of parts searched below a report.
constexpr int kReportPartDepth = 6;

// Matched only at the very start of the subject, so a short entry such as "Rejected:" does not
// fire on "Re: Rejected: offer".
const char* const kNDRStartPhrases[] = {
    "Undeliverable:", "Nondeliverable mail", "Undeliverable mail:", "Undelivered Mail Returned to Sender",
    "Autonotify:", "AutoReply", "Auto reply", "Posting error:", "Unzustellbar:", "Notificacion de rechazo",
    "Message Undelivered - Detected as Spam", "Unable to deliver your message", "Permanent Delivery Failure",
    "Unable to process your message", "Delivery Notification:", "Returned mail: unreachable recipients:",
    "Returned mail: User unknown", "Returned mail: see transcript for details", "Rejected:",
    "Your email message was blocked", "Notificacion Mensaje - Return Receipt", "Fehlgeschlagen",
    "Attenzione: l'indirizzo del destinatario", "Not subscribed to ",
};
// Matched anywhere in the subject, so these entries must be specific enough not to turn up in
// ordinary mail.
const char* const kNDRContainedPhrases[] = {
    "Delivery Status", "failure notice", "Delivery unsuccessful:", "Mail delivery failed", "Failed message delivery",
    "Automatically rejected mail", "Your email message was blocked", "Mail System Error - Returned Mail",
    "Auto-response for your message", "Mail Retornado", "Mail delivery error", "mail could not be delivered",
};
// Used only with kNDRLoose. "AutoReply" is also a start phrase, but here it counts in the middle
// of a subject too.
const char* const kNDRLoosePhrases[] = {"Delivery Notification", "Returned Mail", "Rejected posting to", "AutoReply"};
// "Undeliverable" stands here as well, so a subject starting "Undeliverable:" satisfies both IsNDR
// (except with kNDRStructure) and IsOutOfOffice; a caller that wants a single class must choose
// which test goes first.
const char* const kOutOfOfficePhrases[] = {
    "Undeliverable", "Undelivered Mail", "Abwesenheitsnotiz", "Absence du bureau", "Risposta automatica",
    "Away From My Mail", "[AUTORESPONSE]", "Automatic Mailbox Response", "automatique d'absence du bureau",
    "afwezig in verband met vakantie",
};
const char* const kOutOfOfficeLoosePhrases[] = {"Out of Office", "out-of-office", "out of the office",
                                                "away from the office"};
// The order is a priority: FindFailedRecipientInText takes the first entry of this table that
// occurs in the text, not the one that occurs earliest. A text with "to <" near its top and
// "Recipient:" further down is read after "Recipient:".
const char* const kRecipientPhrases[] = {
    "Unable to deliver message to ", "Your message could not be delivered.", "Sorry it didn't work out.",
    "The following addresses had permanent fatal errors", "The following address(es) had permanent fatal errors",
    "Delivery to the following recipients failed permanently:", "Delivery to the following recipients failed.",
    "Delivery to the following recipient has been delayed:", "The following address(es) failed:",
    "The following message to ", "Your message to ", "The following recipient(s) could not be reached:", "To :",
    "Recipient:", "Recipients:", "Recipient(s):", "to <", "Error: delivery failed", " fehlgeschlagen.",
    "The message you sent to", "distribution list", "Original address:", "Transcript of session follows",
    "The address to which the message has not yet been delivered is:", "X-BeenThere: ",
};
// N is deduced from the array, so a table can grow without a count to maintain.
template <size_t N>
bool AnyStartsNoCase(const char* text, const char* const (&phrases)[N])
{
    for (const char* phrase : phrases) {
        if (AsciiStartsWithNoCase(text, phrase))
            return true;
    }
    return false;
}

template <size_t N>
bool AnyContainedNoCase(const char* text, const char* const (&phrases)[N])
{
    for (const char* phrase : phrases) {
        if (StrFindNoCaseSz(text, phrase))
            return true;
    }
    return false;
}

// Folds a missing and an empty subject into null, which leaves callers one case to test. The text
// is in ISO-8859-1, enough for the phrase tables, which are plain ASCII. The pointer belongs to
// subjectField and holds only until the subject is changed or decoded in another charset.
const char* Subject(CEmail& email)
{
    const char* subject = email.subjectField.GetText(nullptr);
    return subject && *subject ? subject : nullptr;
}

// The value of the first header line named name (with its colon), to the
// end of that line; empty without one.
std::string HeaderLineValue(CEmail& email, const char* name)
{
    const char* value = email.GetHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    if (!value)
        return {};
    return std::string(value, std::strcspn(value, "\r\n"));
}

bool IsTrimmed(char c)
{
    return c == '<' || c == '>' || c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// The character test is a parameter because FindFailedRecipientInText also strips ':' while the
// other callers use IsTrimmed alone.
std::string_view Trim(std::string_view text, bool (*trimmed)(char))
{
    while (!text.empty() && trimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && trimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view SkipRfc822(std::string_view text)
{
    // Loops so that blanks on both sides of the address type go, and a repeated type too: "
    // rfc822; <ann>" becomes "<ann>".
    for (;;) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        // The size test comes first because the comparison reads seven bytes, which a shorter view
        // does not have.
        if (text.size() >= 7 && AsciiEqualNoCase(text.data(), "rfc822;", 7))
            text.remove_prefix(7);
        else
            return text;
    }
}

void SetOut(CStr& out, std::string_view text)
{
    out.Set(static_cast<int32_t>(text.size()), text.data());
}

// The recipient a delivery-status part names after Original-Recipient:,
// else Final-Recipient:.
bool RecipientOfStatus(std::string_view status, CStr& out)
{
    // The copy supplies the terminating zero the search needs. The views below point into it, so
    // the result must reach out before this function returns.
    std::string text(status);
    const char* found = StrFindNoCaseSz(text.c_str(), "Original-Recipient:");
    // The length of the field name with its colon: 19 for "Original-Recipient:", 16 for
    // "Final-Recipient:".
    size_t skip = 19;
    if (!found) {
        found = StrFindNoCaseSz(text.c_str(), "Final-Recipient:");
        skip = 16;
    }
    if (!found)
        return false;
    // For "Final-Recipient: rfc822; <bob>, x" this leaves "<bob>, x" and the rest of the part; the
    // cuts at the line end and at the comma give "<bob>", and Trim gives "bob".
    std::string_view value = SkipRfc822(std::string_view(found + skip));
    value = value.substr(0, value.find_first_of("\r\n"));
    value = value.substr(0, value.find(','));
    SetOut(out, Trim(value, IsTrimmed));
    // True means the field was there, even when its value is empty. GetBouncedRecipients therefore
    // also looks at the length of out.
    return true;
}

// Gives an empty string for a part without content, so callers need no null test. The string keeps
// zero bytes, but the searches on it work on C strings and stop at the first one.
std::string FirstContentBytes(CMimePart& part)
{
    std::unique_ptr<CStr> content = part.GetContent(0, kReportScanBytes);
    return content && content->data ? std::string(content->data, static_cast<size_t>(content->length)) : std::string();
}

// The delivery-status parts and attached messages below part, in message
// order, with the children of reports and attached messages parsed (an
// attachment search would not look inside the report, where the status
// part is): the first that names a recipient.
int SearchReportParts(CMimePart& part, CStr& out, int depth)
{
    // The first call passes 0, so levels 0 to 5 are searched; the bound keeps deeply nested mail
    // from driving the recursion on.
    if (depth >= kReportPartDepth)
        return kBouncedRecipientNone;
    for (CMimePart* child = part.GetFirstPart(kPartsEmbedded); child; child = part.GetNextPart(child, kPartsEmbedded)) {
        if (child->contentType.GetKind() == kMimeDeliveryStatus) {
            // A status part without either recipient field does not end the search; the next
            // sibling is tried.
            if (RecipientOfStatus(FirstContentBytes(*child), out))
                return kBouncedRecipientFound;
        } else if (child->contentType.IsAttachedEmail()) {
            // An attached message is read as plain text, where its own To: line usually names the
            // recipient that failed.
            if (FindFailedRecipientInText(FirstContentBytes(*child).c_str(), out) == kBouncedRecipientFound)
                return kBouncedRecipientFound;
        } else if (child->HasParts(0) && SearchReportParts(*child, out, depth + 1) == kBouncedRecipientFound) {
            return kBouncedRecipientFound;
        }
    }
    return kBouncedRecipientNone;
}

}  // namespace

int IsNDR(CEmail& email, int mode)
{
    // The structural test is valid in every mode and comes first, so a true report needs no
    // matching subject.
    if (email.contentType.IsDeliveryReport())
        return 1;
    if (mode == kNDRStructure)
        return 0;
    // A missing subject skips only the phrases; the two header lines below can still decide.
    if (const char* subject = Subject(email)) {
        if (AsciiStartsWithNoCase(subject, "returned mail") || AsciiStartsWithNoCase(subject, "delivery failure") ||
            AnyContainedNoCase(subject, kNDRContainedPhrases) || AnyStartsNoCase(subject, kNDRStartPhrases) ||
            (mode == kNDRLoose && AnyContainedNoCase(subject, kNDRLoosePhrases)))
            return 1;
    }
    // These values are compared with exact case, unlike the subject phrases.
    if (HeaderLineValue(email, "X-AIMC-MailType:").find("System(FailNotify)") != std::string::npos ||
        HeaderLineValue(email, "X-lyris-type:").find("post-failed") != std::string::npos)
        return 1;
    return 0;
}

int IsBounceSender(CEmail& email)
{
    const int allTests = kAutoReplySubmitted | kAutoReplyPrecedence | kAutoReplySuppress;
    // Each test from here on can only reject: the message must be machine-made, come from a
    // delivery system and have a delay subject, so a person writing about a delay does not match.
    if (!email.IsAutoGenerated() && !email.IsAutoReply(allTests))
        return 0;
    CEmailAddress* from = email.fromField.Get();
    if (!from)
        return 0;
    const char* name = from->GetDisplayName();
    const char* address = from->GetAddress();
    bool system = name && (StrFindNoCaseSz(name, "Mail Delivery") || StrFindNoCaseSz(name, "Delivery Subsystem"));
    // The address is consulted only when the display name did not settle it; either may be null.
    if (!system)
        system = address && (StrFindNoCaseSz(address, "Mailer-Daemon") || StrFindNoCaseSz(address, "postmaster"));
    if (!system)
        return 0;
    const char* subject = Subject(email);
    if (!subject)
        return 0;
    for (const char* phrase :
         {"Warning: message", "Message Delivery Delay", "Delivery Notification: Delivery has been delayed"}) {
        // Compared with exact case: "Message Delivery Delay" counts, "message delivery delay" does
        // not.
        if (std::strstr(subject, phrase))
            return 1;
    }
    return 0;
}

int IsOutOfOffice(CEmail& email)
{
    const char* subject = Subject(email);
    // Without a subject the Auto-Submitted: line below is not looked at either.
    if (!subject)
        return 0;
    if (AnyContainedNoCase(subject, kOutOfOfficePhrases))
        return 1;
    for (const char* phrase : kOutOfOfficeLoosePhrases) {
        if (FindLooseNoCaseSz(subject, phrase, "\r\n\t "))
            return 1;
    }
    const int allTests = kAutoReplySubmitted | kAutoReplyPrecedence | kAutoReplySuppress;
    // "(vacation)" counts only on a message that already passes as an auto-reply.
    if (!email.IsAutoReply(allTests))
        return 0;
    return StrFindNoCaseSz(HeaderLineValue(email, "Auto-Submitted:").c_str(), "(vacation)") ? 1 : 0;
}

int IsVerificationRequest(CEmail& email)
{
    const char* subject = Subject(email);
    if (!subject)
        return 0;
    return AsciiStartsWithNoCase(subject, "Your email requires verification") ||
                   AsciiStartsWithNoCase(subject, "My spam filter requires verification of your email address") ||
                   StrFindNoCaseSz(subject, "(verification)")
               ? 1
               : 0;
}

int IsReplyPrefix(const char* text)
{
    if (!text)
        return 0;
    // The third character is part of each prefix, so words that merely share the letters stay out:
    // "Report" and "Award" do not match, "Re: plan" does. "Re[2]: plan" does not match either,
    // since '[' is not among the endings.
    for (const char* prefix : {"RE:", "RE ", "RE_", "AW:", "AW ", "AW_", "SV:", "SV ", "SV_"}) {
        if (AsciiStartsWithNoCase(text, prefix))
            return 1;
    }
    return 0;
}

int IsForwardPrefix(const char* text)
{
    if (!text)
        return 0;
    // Built like the reply prefixes: "Fwd: plan" matches, while "Forward plan" does not.
    for (const char* prefix : {"FWD:", "FWD ", "FWD_", "FW:", "FW ", "FW_", "WG:", "WG ", "WG_", "VB:", "VB ", "VB_",
                               "VS:", "VS ", "VS_", "FS:", "FS ", "FS_", "RV:", "RV ", "RV_"}) {
        if (AsciiStartsWithNoCase(text, prefix))
            return 1;
    }
    return 0;
}

int IsReply(CEmail& email)
{
    const char* subject = Subject(email);
    return subject ? IsReplyPrefix(subject) : 0;
}

int IsForward(CEmail& email)
{
    const char* subject = Subject(email);
    return subject ? IsForwardPrefix(subject) : 0;
}

int GetBouncedRecipients(CEmail& email, CStr& out)
{
    // Emptied first so that a length of zero later reliably means that no step wrote a recipient.
    out.Set(0, "");
    int result = kBouncedRecipientNone;
    std::string header = HeaderLineValue(email, "Original-Recipient:");
    if (header.empty())
        header = HeaderLineValue(email, "X-BeenThere:");
    if (!header.empty()) {
        std::string_view value = header;
        // Drops stray separators in front of the address type, which SkipRfc822 would stop at: ";
        // rfc822; <ann>" ends as "ann".
        while (!value.empty() && (value.front() == ' ' || value.front() == ':' || value.front() == ';'))
            value.remove_prefix(1);
        value = Trim(SkipRfc822(value), IsTrimmed);
        // A header holding only the type, such as "rfc822;", names nobody and leaves the search to
        // the parts.
        if (!value.empty()) {
            SetOut(out, value);
            result = kBouncedRecipientFound;
        }
    }
    if (result == kBouncedRecipientNone)
        result = SearchReportParts(email, out, 0);
    // The length test catches a status field that was found without a value; such a report still
    // gets its display text searched.
    if (out.length == 0 || result == kBouncedRecipientNone) {
        CHTMLText display;
        int32_t counter = 0;
        if (email.WriteDisplayText(display, 0, &counter, nullptr) == kMimeOk && display.text.data)
            result = FindFailedRecipientInText(display.text.data, out);
    }
    return result;
}

int FindFailedRecipientInText(const char* text, CStr& out)
{
    if (!text || !*text)
        return kBouncedRecipientNone;
    std::string_view candidate;
    const char* to = nullptr;
    // A To: at the start of the text or of a line is preferred to one inside a line, which may be
    // ordinary prose.
    if (std::strncmp(text, "To:", 3) == 0)
        to = text + 3;
    else if (const char* line = StrFindNoCaseSz(text, "\nTo:"))
        to = line + 4;
    else if (const char* blank = StrFindNoCaseSz(text, " To:"))
        to = blank + 4;
    if (to && *to) {
        candidate = to;
        while (!candidate.empty() && (candidate.front() == ' ' || candidate.front() == '\t'))
            candidate.remove_prefix(1);
        // Skips a quoted display name, but only when the quote closes; otherwise the candidate
        // stays whole. For "To: "Ann Lee" <ann>, bob" the view moves on to "ann>, bob", and the
        // cut and trim at the end leave "ann".
        size_t close = candidate.empty() || candidate.front() != '"' ? std::string_view::npos : candidate.find('"', 1);
        if (close != std::string_view::npos) {
            candidate.remove_prefix(close + 1);
            while (!candidate.empty() && (candidate.front() == ' ' || candidate.front() == '\t' || candidate.front() == '<'))
                candidate.remove_prefix(1);
        }
    }
    // Reached without a To: field, or with one that has nothing but blanks behind it up to the end
    // of the text.
    if (candidate.empty()) {
        for (const char* phrase : kRecipientPhrases) {
            if (const char* found = StrFindNoCaseSz(text, phrase)) {
                candidate = found + std::strlen(phrase);
                // strchr also finds the terminating zero of its list, hence the extra test that
                // the character is not zero.
                while (!candidate.empty() && std::strchr(" -\t\r\n", candidate.front()) && candidate.front())
                    candidate.remove_prefix(1);
                // The first phrase found is final: if nothing follows it, the later phrases are
                // not tried and the result is kBouncedRecipientNone.
                break;
            }
        }
    }
    if (candidate.empty())
        return kBouncedRecipientNone;
    // Keeps one word of what may be the whole rest of the text. From "Your message to <ann>:
    // failed" the phrase leaves "<ann>: failed", the cut at the blank "<ann>:", and the trim,
    // which here includes ':', "ann".
    candidate = candidate.substr(0, candidate.find_first_of(",\r\n ()[]"));
    SetOut(out, Trim(candidate, [](char c) { return c == ':' || IsTrimmed(c); }));
    return kBouncedRecipientFound;
}
