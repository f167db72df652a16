// What a mail folder stores of an e-mail: its raw text, its envelope sender
// and the values its attribute word is made from; the e-mail model fills it.
#pragma once

#include <cstdint>
#include <string>

class CEmail;

struct SFolderMessage {
    std::string raw;       // the whole message as it is sent
    std::string sender;    // envelope sender (unwrapped form)
    int priority = 0;      // 1 high, -1 low, 0 normal
    int sensitivity = 0;   // 0 to 3
    bool reply = false;    // the subject carries a reply prefix
    bool forward = false;  // the subject carries a forward prefix
};

// What the folder stores of an e-mail: its serialised text (changed header
// fields included), the unwrapped envelope sender, priority, sensitivity,
// and whether the subject starts with a reply prefix or, failing that, a
// forward prefix.
SFolderMessage FolderMessageOf(CEmail& email);

// The attribute word of a message: the attachment bit from its MIME
// structure (an attachment whose file name does not contain "winmail.dat"
// and that has no "Content-ID:" header), then priority, sensitivity and the
// reply bit, or the forward bit when it is not a reply.
uint32_t FolderMessageAttributes(const SFolderMessage& message);
