// Attachment ids of the web pages' message views: "check:index:file name"
// URL-encoded as a whole, where the check is the CRC-16 of the message's
// Message-ID, so a link made for one message names nothing in another.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>
#include <string_view>

class CEmail;

// A text "first:second:name" read back.
struct NumberedText {
    int32_t first = 0;
    int32_t second = 0;
    std::string name;
};

// Splits text at its first two colons: two decimal numbers (a number that
// cannot be read is 0) and the name after the second colon, which may hold
// colons itself. A text without two colons gives 0, 0 and the whole text.
NumberedText ParseNumberedText(std::string_view text);

// The check of email's attachment ids: Crc16 over its Message-ID (empty
// without one), as a signed 32-bit number.
int32_t AttachmentCheck(CEmail& email);

// Appends the id of the attachment at index (0-based among the listed
// attachments) called fileName of email: check, ':', index, ':', fileName,
// URL-encoded as a whole.
void WriteAttachmentId(CEmail& email, int32_t index, std::string_view fileName, CStr& out);
