// A message written on the webmail page, built as MIME parts: its
// header lines made from the form's fields (none of which can start a
// header line of its own), its text quoted-printable and its uploaded files
// as base64 parts, and the addresses of its envelope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct WebMailMessage {
    struct File {
        std::string name;  // as uploaded; the text after its last '/' or '\' is used
        std::string type;  // the upload's content type ("" : application/octet-stream)
        std::string data;
    };
    std::string from;         // the sender's address (one of the user's)
    std::string displayName;  // the user's display name; "" for none
    std::string to, cc, bcc;  // address lists as typed
    std::string subject;
    std::string content;      // the text; "" for none
    std::string importance;   // "High" or "Low" write the priority headers
    std::string sensitivity;  // a known sensitivity writes Sensitivity:
    std::string charset = "UTF-8";  // of the text part
    std::string date;         // the Date: value
    std::string messageId;    // without its angle brackets
    std::string mailer;       // the X-Mailer: value
    std::vector<File> files;
    // MIME entities copied whole (their own header lines and content, as an
    // original message holds them), before the files.
    std::vector<std::string> parts;
    bool keepBcc = false;     // a draft: the Bcc list kept in a Bcc: header
};

// The items of an address list: split at ',', ';', CR and LF outside double
// and single quotes, each trimmed of blanks and tabs, empty ones dropped.
std::vector<std::string> SplitAddressList(std::string_view text);
// The address of an item: the text inside its last angle brackets, else
// the item; "" when it holds a blank, control byte or no '@'.
std::string ItemAddress(std::string_view item);

// The display name of an item: the text before its last '<', trimmed, one
// pair of surrounding quotes removed; "" for none.
std::string ItemName(std::string_view item);

// The whole message as the MIME writer writes it, each line ending CR LF.
// Every header value is one line: To and Cc are their items joined by ", ";
// control bytes in an item or the subject become blanks; a subject or
// display name that is not ASCII is written as UTF-8 encoded words, a file
// name as CMimePart::AddFileAttachment writes it; no header names the Bcc
// list unless keepBcc. With files or parts the message is multipart/mixed
// (under a boundary of its own): the text, the parts, then the files.
std::string ComposeWebMailMessage(const WebMailMessage& message);
// The envelope recipients: the addresses of To, Cc and Bcc in that order,
// each once (without regard to case).
std::vector<std::string> WebMailRecipients(const WebMailMessage& message);
