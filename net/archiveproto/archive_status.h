// The answer of the index port's add and status actions:
// <response queue="N" diskspace="KiB" taken="n" refused="m">Ready</response>,
// "Initializing" in place of "Ready" until the store is open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ArchiveStoreStatus {
    bool ready = false;
    int64_t queue = 0;        // files taken but not yet stored in packs
    double diskKiB = 0;       // free space of the data folder
    int64_t taken = 0;        // files of this request taken
    int64_t refused = 0;      // files of this request refused
    // Which parts the answer held: text after the opening tag, and the
    // queue and diskspace attributes. A client keeps its last values for
    // the parts that were missing.
    bool hasState = false;
    bool hasQueue = false;
    bool hasDiskSpace = false;
};

// The whole answer body, with the XML declaration.
std::string FormatArchiveStoreStatus(const ArchiveStoreStatus& status);

// Reads an answer as the client does: the state is the text after the first
// '>' that follows "<response"; queue and diskspace (and taken, refused) are
// read inside that opening tag, missing ones as 0. False when there is no
// "<response" element.
bool ParseArchiveStoreStatus(std::string_view body, ArchiveStoreStatus& status);
