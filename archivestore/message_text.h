// The searchable text of an archived message, read through the message
// model: the body texts (plain and HTML as a reader sees them), the names
// of its attachments and the texts of its text attachments, each in UTF-8
// and capped, with the number of attachments.
#pragma once

#include "message/text_to_utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CEmail;

struct MessageText {
    std::string body;         // body texts, then text attachments, separated by line ends
    std::string attachments;  // attachment names, one a line
    int32_t attachmentCount = 0;
    std::vector<std::string> recipients;  // To, Cc and Bcc addresses, lower-case
};

// Default cap of the text taken from one message, in bytes.
inline constexpr size_t kMessageTextLimit = 1 << 20;

// Fills text from email (parsed, envelope read) with at most limit bytes
// of body and of attachment names each.
void ExtractMessageText(CEmail& email, size_t limit, MessageText& text);

