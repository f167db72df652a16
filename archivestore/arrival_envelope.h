// The envelope of an archived message as the store keys its arrival: the
// envelope sender and the sorted, de-duplicated recipients (Bcc recipients
// of journal reports included), both lower-case, read from a .twml file
// through the message model.
#pragma once

#include "archivestore/store_key.h"

#include <string>
#include <string_view>
#include <vector>

struct ArrivalEnvelope {
    std::string sender;
    std::vector<std::string> recipients;
};

// Reads the whole .twml file (header, message, envelope); false when it
// is no complete message file.
bool ReadArrivalEnvelope(std::string_view file, ArrivalEnvelope& envelope);

// SHA-256 of the blob key, the sender and the recipients: a message posted
// again with the same envelope, whatever the rest of its envelope says,
// gives the same key.
StoreKey ArrivalKeyOf(const StoreKey& blob, const ArrivalEnvelope& envelope);
