// The greylist's data file as the last save wrote it, kept in memory so
// that the next save writes it as it stands instead of encoding every
// entry again (the entries lie all over the heap; the bytes lie in one
// place): an entry whose time or counts change has its record patched
// where it lies, and the records of entries added since are appended. The
// file's order of records is then not the list's, which a load does not
// need. An entry removed makes the image stale until a save encodes the
// whole file again. Main loop thread alone, as the greylist.
#pragma once

#include "smtp/greylist_entry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CGreylistImage {
public:
    // Stale and empty.
    CGreylistImage() = default;
    CGreylistImage(const CGreylistImage&) = delete;
    CGreylistImage& operator=(const CGreylistImage&) = delete;

    // Whether the bytes are the file of every entry placed in them.
    bool Fresh() const { return fresh; }
    // Drops the bytes (and their memory): until Restart, Patch does
    // nothing and a save encodes every entry.
    void MarkStale();

    // Starts the bytes again, empty, for a save that encodes the whole
    // file (the magic and every entry) and hands its pieces to AppendPiece.
    void Restart();
    // Appends a piece of the file as the encoder made it (its records'
    // places are noted in their entries by the encoder); false, the image
    // stale, when the bytes would pass the largest place an entry notes.
    bool AppendPiece(std::string_view piece);
    // Appends entry's record and notes its place in entry; false, the
    // image stale, when that would pass the largest place an entry notes.
    bool Append(CGreylistEntry& entry);
    // Writes entry's time and counts into its record, when it has one in
    // a fresh image.
    void Patch(const CGreylistEntry& entry);

    // The file's bytes (nothing while stale).
    std::string_view Bytes() const { return bytes; }
    // The memory the bytes take.
    int64_t MemoryUsage() const { return static_cast<int64_t>(bytes.capacity()); }

private:
    std::string bytes;
    bool fresh = false;
};
