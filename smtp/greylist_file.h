// The greylist's data file: the 18-byte magic "twk.grey.01.00.00:", then
// one record per entry to the end of the file, little-endian, with no
// count and no trailer:
//   ip (4: the octets in network order, FF FF FF FF for none), time (4,
//   signed seconds since 1970), attempts (2), passes (2), sender length n
//   (2), n sender bytes, recipient length m (2), m recipient bytes.
// Texts carry no terminator; a missing sender is written as length 0 and
// reads back as the empty text. The one reader and writer of the format.
#pragma once

#include "smtp/greylist_entry.h"

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::string_view kGreylistMagic = "twk.grey.01.00.00:";
// The longest text a record holds; longer texts are written cut to it.
inline constexpr size_t kGreylistMaxText = 0xFFFF;

// The shortest record (its fixed fields, two empty texts) and the longest
// (two texts of the longest length).
inline constexpr size_t kGreylistSmallestRecord = 16;
inline constexpr size_t kGreylistLargestRecord = kGreylistSmallestRecord + 2 * kGreylistMaxText;

// Writes the record of entry at at, which has room for it (at most
// kGreylistLargestRecord bytes); the end of the record.
char* PutGreylistRecord(char* at, const CGreylistEntry& entry);
// Appends the record of entry to out.
void AppendGreylistRecord(std::string& out, const CGreylistEntry& entry);
// Writes entry's time and counts into the record that starts at record,
// which is entry's (its address and texts stay as they are).
void PatchGreylistRecord(char* record, const CGreylistEntry& entry);

// Reads the record that starts at offset in bytes into entry (key not set;
// hasSender true) and moves offset past it. false, with offset unchanged,
// when bytes end inside the record.
bool ReadGreylistRecord(std::string_view bytes, size_t& offset, CGreylistEntry& entry);

// Reads a data file piece by piece, so that no more of it is read than the
// records taken need.
class CGreylistFileReader {
public:
    CGreylistFileReader() = default;
    CGreylistFileReader(const CGreylistFileReader&) = delete;
    CGreylistFileReader& operator=(const CGreylistFileReader&) = delete;
    ~CGreylistFileReader();

    // Opens path for reading; false (errno set) when it cannot be opened.
    bool Open(const std::string& path);
    // Reads the head of the file; true when it is the magic.
    bool ReadMagic();
    // The next whole record (see ReadGreylistRecord); false at the end of
    // the file, at a record cut short and at a read error.
    bool Next(CGreylistEntry& entry);

private:
    // Reads more of the file after what the buffer holds; false at the end.
    bool Fill();

    int fd = -1;
    std::string buffer;
    size_t offset = 0;    // where the next record starts in buffer
    size_t fileSize = 0;  // as the file was opened
    size_t taken = 0;     // bytes read from the file so far
};
