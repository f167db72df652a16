/*
 * Recognises journal reports, messages that carry another message as an attachment, and turns one
 * into the message it carries. IsJournalReport decides from header fields alone.
 * UnwrapJournalReport reads the first part as the envelope text, has ParseJournalEnvelope pick
 * sender, message id and recipients out of it, and puts them on the extracted attachment before
 * storing that under a name of its own. The parsing works on views into the caller's text and
 * copies only the values it keeps, so that text must outlive the call.
 */
#include "archive/journal_report.h"

#include "foundation/text/string_trim.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/mime_part.h"
#include "storage/email_store.h"
#include "foundation/text/ascii_case.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

constexpr char kReportField[] = "X-MS-Journal-Report:";
constexpr char kIdentifierField[] = "Content-Identifer:";
constexpr char kIdentifier[] = "ExJournalReport";
constexpr int32_t kEnvelopePiece = 65536;

// A header field's value, its line end and surrounding blanks removed.
std::string_view FieldValue(CEmail& email, const char* name)
{
    const char* value = email.GetHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    if (!value)
        return {};
    // The value ends at the first line break, so a folded continuation is not part of it. The view
    // points into the header value and is to be used before the message changes.
    std::string_view text(value);
    return TrimmedView(text.substr(0, text.find_first_of("\r\n")), kTrimSpaceTab);
}

// The offset just past label where a line of text begins with it (ignoring
// case), the first such line; npos when none does.
size_t AfterLineLabel(std::string_view text, std::string_view label)
{
    for (size_t line = 0; line < text.size();) {
        if (AsciiStartsWithNoCase(text.substr(line), label))
            return line + label.size();
        const size_t end = text.find_first_of("\r\n", line);
        if (end == std::string_view::npos)
            break;
        // Skips a whole run of break characters, so CRLF and empty lines are passed in one step
        // and the next comparison starts at a line's first character. A label after leading blanks
        // is therefore not found.
        line = text.find_first_not_of("\r\n", end);
        if (line == std::string_view::npos)
            break;
    }
    return std::string_view::npos;
}

// The rest of the line after label, trimmed of set; empty without one.
std::string_view LineValue(std::string_view text, std::string_view label, std::string_view set)
{
    const size_t at = AfterLineLabel(text, label);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(at);
    // The line is cut before trimming, so nothing of the next line gets in. "Message-ID: <a@b>"
    // leaves " <a@b>", and trimming blanks and brackets gives "a@b". A label with no value looks
    // the same as a missing label.
    return TrimmedView(rest.substr(0, rest.find_first_of("\r\n")), set);
}

// The address a word of a recipient line names ("" when none): a label
// before it ("Bcc:", "Forwarded:") and enclosing quotes and brackets go.
std::string WordAddress(std::string_view word)
{
    const size_t at = word.find('@');
    if (at == std::string_view::npos)
        return {};
    // Searching backwards from the '@' finds the last colon before it, so several labels in front
    // go together: "Bcc:Forwarded:a@b" leaves "a@b".
    const size_t colon = word.rfind(':', at);
    if (colon != std::string_view::npos)
        word = word.substr(colon + 1);
    word = TrimmedView(word, "<>\"'()[];");
    if (word.find('@') == std::string_view::npos)
        return {};
    CEmailAddress address(std::string(word).c_str(), nullptr);
    if (!address.IsValid(false) || !address.GetAddress())
        return {};
    return address.GetAddress();
}

// Splits the text at blanks, breaks and commas and keeps the words that name an address. It runs
// to the end of the text, not of the line, so recipients listed on the following lines count too.
// A repeated address, compared without case, is dropped and the first spelling stays.
void AddRecipients(std::string_view text, std::vector<std::string>& out)
{
    size_t position = 0;
    while (position < text.size()) {
        const size_t start = text.find_first_not_of(" \t\r\n,", position);
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(" \t\r\n,", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string address = WordAddress(text.substr(start, end - start));
        if (!address.empty() &&
            std::none_of(out.begin(), out.end(),
                         [&](const std::string& seen) { return strcasecmp(seen.c_str(), address.c_str()) == 0; }))
            out.push_back(std::move(address));
        position = end;
    }
}

// The decoded text of the envelope part, at most kJournalEnvelopeLimit bytes.
std::string EnvelopeText(CMimePart& part)
{
    std::string text;
    part.ReadDecodedPieces(kEnvelopePiece, [&](const CStr& piece) {
        // The subtraction cannot wrap, since no piece is appended beyond the room left. With 10
        // bytes of room and a piece of 64, 10 are taken and the callback returns false to end the
        // reading.
        const size_t room = kJournalEnvelopeLimit - text.size();
        if (piece.data && piece.length > 0)
            text.append(piece.data, std::min<size_t>(room, static_cast<size_t>(piece.length)));
        return text.size() < kJournalEnvelopeLimit;
    });
    return text;
}

}  // namespace

bool IsJournalReport(CEmail& email)
{
    if (!FieldValue(email, kReportField).empty())
        return true;
    const std::string_view identifier = FieldValue(email, kIdentifierField);
    // The lengths are compared first because the view is not null-terminated; it also refuses a
    // longer value that merely begins with the identifier.
    return identifier.size() == std::strlen(kIdentifier) &&
           strncasecmp(identifier.data(), kIdentifier, identifier.size()) == 0;
}

JournalEnvelope ParseJournalEnvelope(std::string_view text)
{
    JournalEnvelope envelope;
    envelope.sender = LineValue(text, "Sender:", " \t\r\n");
    envelope.messageId = LineValue(text, "Message-ID:", "<> \r\n\t");
    // The order of this list decides, not the order in the text: "To:" is looked at only when
    // neither of the others begins a line. Just one label's list is read.
    for (std::string_view label : {"Recipients:", "Recipient:", "To:"}) {
        const size_t at = AfterLineLabel(text, label);
        if (at != std::string_view::npos) {
            AddRecipients(text.substr(at), envelope.recipients);
            break;
        }
    }
    return envelope;
}

// Finds both the envelope and the attached message before anything is created. The copy is handed
// to the caller only after it was stored; on each false return the argument is untouched.
bool UnwrapJournalReport(CEmailStore& store, CEmail& email, std::unique_ptr<CEmail>& copy)
{
    CMimePart* envelopePart = email.GetFirstPart(0);
    if (!envelopePart)
        return false;
    CMimePart* carried = nullptr;
    // The search starts behind the first part, so the envelope is not taken for the carried
    // message; the first attached email found ends it.
    for (CMimePart* part = email.GetNextPart(envelopePart, 0); part && !carried; part = email.GetNextPart(part, 0))
        if (part->contentType.IsAttachedEmail())
            carried = part;
    if (!carried)
        return false;
    const JournalEnvelope envelope = ParseJournalEnvelope(EnvelopeText(*envelopePart));

    const std::string name = std::string(email.GetName()) + "journal";
    std::unique_ptr<CEmail> extracted;
    if (ExtractEmail(*carried, &store.Files(), name.c_str(), &extracted) != kExtractOk || !extracted)
        return false;
    // A value the envelope lacks leaves the carried message's own in place.
    if (!envelope.sender.empty())
        extracted->SetSender(envelope.sender.c_str());
    if (!envelope.messageId.empty())
        extracted->messageIdField.Set(envelope.messageId.c_str());
    for (const std::string& recipient : envelope.recipients)
        extracted->envelope.AddRecipient(recipient.c_str());
    extracted->SetModified(1);
    // The changes above precede Store so that they belong to what is stored. When it fails,
    // whatever was left under the new name is removed, and the extracted object is freed on
    // return.
    if (store.Files().Store(extracted.get()) != 0) {
        store.Files().RemoveById(name.c_str());
        return false;
    }
    copy = std::move(extracted);
    return true;
}
