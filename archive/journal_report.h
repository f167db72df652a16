// Exchange journal reports: a message whose first part is an envelope text
// (sender, Message-ID, recipients) and whose first attached message is the
// message journaled. The report is recognised by its header fields, its
// envelope text is read into a journal envelope, and the message it carries
// is stored as a message of its own with that envelope.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CEmail;
class CEmailStore;

// What a report's envelope text says; empty fields were not given.
struct JournalEnvelope {
    std::string sender;
    std::string messageId;
    // Every address of the recipient lines (To, Cc, Bcc, Recipient and the
    // like), each once, ignoring case, in the order given.
    std::vector<std::string> recipients;
};

// The longest envelope text read; a longer one is read up to this.
inline constexpr size_t kJournalEnvelopeLimit = 1048576;

// True when "X-MS-Journal-Report:" has a non-empty value, or
// "Content-Identifer:" (spelled so) the value "ExJournalReport" in any case.
bool IsJournalReport(CEmail& email);

// Reads an envelope text. Field names are found at the start of a line,
// ignoring case: "Sender:" (the rest of its line, trimmed), "Message-ID:"
// (trimmed of "<> \r\n\t"), and the recipients: from the first line that
// begins "Recipients:", else "Recipient:", else "To:", to the end of the
// text, where every word holding an '@' that reads as a valid address
// counts (a leading "Label:" and enclosing "<>", quotes and brackets
// removed), so "Bcc:" and "Forwarded:" addresses are recipients too.
JournalEnvelope ParseJournalEnvelope(std::string_view text);

// Stores the message that the report email carries as a new message of
// store named by the report's name followed by "journal", with the sender,
// Message-ID and recipients of the report's envelope text (each applied
// only when given; every recipient an envelope recipient of its own), and
// gives it through copy. False, storing nothing, when the report has no
// first part, no attached message, or the copy could not be stored.
bool UnwrapJournalReport(CEmailStore& store, CEmail& email, std::unique_ptr<CEmail>& copy);
