// The envelope of an archived message as the store keys its arrival: the
// envelope sender and the sorted, de-duplicated recipients (Bcc recipients
// of journal reports included), both lower-case, read from a .twml file
// through the message model; with the header fields the index lists.
#pragma once

#include "archivestore/message_text.h"
#include "archivestore/store_key.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ArrivalEnvelope {
    std::string sender;
    std::vector<std::string> recipients;
    std::string from;       // From address
    std::string display;    // its display name, UTF-8
    std::string to;         // To addresses joined with ", ", at most 256 bytes
    std::string subject;    // decoded, UTF-8
    int64_t sent = -1;      // Date:, -1 when none
    MessageText text;       // filled when asked for
};

// Reads the whole .twml file (header, message, envelope), with the
// searchable text capped at textLimit bytes when textLimit is not 0; false
// when it is no complete message file.
bool ReadArrivalEnvelope(std::string_view file, ArrivalEnvelope& envelope, size_t textLimit = 0);
// The .twml file of a raw message and an envelope text, as the packs keep
// them apart.
std::string JoinMessageFile(std::string_view raw, std::string_view envelope);

// SHA-256 of the blob key, the sender and the recipients: a message posted
// again with the same envelope, whatever the rest of its envelope says,
// gives the same key.
StoreKey ArrivalKeyOf(const StoreKey& blob, const ArrivalEnvelope& envelope);
