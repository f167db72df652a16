// The answer of the index port's add and status actions:
// <response queue="N" diskspace="KiB" taken="n" refused="m"
// diskreserve="KiB" maxfile="bytes">Ready</response>, "Initializing" in
// place of "Ready" until the store is open, "Refusing: ..." while its free
// space is below the reserve. An add that refused files lists them inside
// the element, after the text: <refused file="..." reason="toolarge"/>, the
// file %XX-encoded as in an add list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Why the store refused a file of an add; the names are the answer's
// "reason" values.
enum class ArchiveRefusal {
    kTooLarge,  // "toolarge": larger than the store's maxfile
    kNotAllowed,  // "notallowed": outside the input folder, a link, not a regular file or gone
    kChanged,   // "changed": shortened while it was read; another post may take it
    kNotMessageFile,  // "notmessagefile": a plain RFC 822 message where the eml index takes .twml message files
};

struct ArchiveRefusedFile {
    std::string file;  // the path a local add named, or an upload's file name ('\' read as '/')
    ArchiveRefusal reason = ArchiveRefusal::kNotAllowed;
};

struct ArchiveStoreStatus {
    bool ready = false;
    bool belowReserve = false;  // adds are refused (507) for want of disk space
    int64_t queue = 0;        // files taken but not yet stored in packs
    double diskKiB = 0;       // free space of the data folder
    double reserveKiB = 0;    // space of the data folder the store keeps free
    int64_t maxFile = 0;      // bytes of the largest file taken; 0 unknown
    int64_t taken = 0;        // files of this request taken
    int64_t refused = 0;      // files of this request refused
    std::vector<ArchiveRefusedFile> refusedFiles;  // those of them the answer names
    // Which parts the answer held: text after the opening tag, and the
    // queue and diskspace attributes. A client keeps its last values for
    // the parts that were missing.
    bool hasState = false;
    bool hasQueue = false;
    bool hasDiskSpace = false;
};

// The word of reason in an answer.
const char* ArchiveRefusalName(ArchiveRefusal reason);
// What the answer's text says of the store: "Initializing", "Refusing: ..."
// or "Ready".
const char* ArchiveStoreStateText(const ArchiveStoreStatus& status);

// The whole answer body, with the XML declaration.
std::string FormatArchiveStoreStatus(const ArchiveStoreStatus& status);

// Reads an answer as the client does: the state is the text after the first
// '>' that follows "<response"; queue and diskspace (and taken, refused,
// diskreserve, maxfile) are read inside that opening tag, missing ones as 0;
// a store below its reserve says so by a text beginning "Refusing". The
// refused files are read when the body is well-formed XML (an entry with an
// unknown reason counts as notallowed). False when there is no "<response"
// element.
bool ParseArchiveStoreStatus(std::string_view body, ArchiveStoreStatus& status);
