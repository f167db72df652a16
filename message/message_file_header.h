// The 26-byte header that opens every message file: magic, version, type
// tag and the decimal length of the raw message that follows it; the
// envelope XML comes after the message.
#pragma once

#include "foundation/files/stream.h"

#include <cstdint>
#include <string_view>

inline constexpr int32_t kMessageFileHeaderSize = 26;
// Where the ten-character length field sits (CStream::WriteLengthField).
inline constexpr int32_t kMessageFileLengthOffset = 16;
inline constexpr std::string_view kMessageFileMagic = "TWKML";
inline constexpr std::string_view kMessageFileVersion = "100";
// The type tag of message files; every tag is exactly eight characters.
inline constexpr std::string_view kEmailTypeTag = "EMAIL   ";
// The length field of a file whose content is still being written.
inline constexpr std::string_view kPlaceholderLength = "LLLLLLLLLL";
// Follows content cut to a maximum length and counts in its length.
inline constexpr std::string_view kTruncatedContentNote = "\r\n<!--Content Truncated-->\r\n";

// Results of ReadMessageFileHeader.
enum : int {
    kMessageFileOk = 0,
    kMessageFileNotMessage = -1,  // too short, or not the e-mail type tag
    kMessageFileBadLength = -2,   // the length reaches past the end of the file
};

// Writes the header for typeTag (padded or cut to eight characters) and
// contentLength; a negative length writes the placeholder, which the
// writer patches later with WriteLengthField. The stream's write result.
int WriteMessageFileHeader(CStream& stream, std::string_view typeTag, int32_t contentLength);

struct MessageFileHeader {
    int32_t contentLength = 0;  // 0 for the placeholder (no digits)
    int32_t envelopeOffset = kMessageFileHeaderSize;
    bool placeholder = false;   // the content is still being written
};

// Recognises a message file by the e-mail type tag at offset 8; the magic
// and version are not examined. bytes holds the file's first bytes (at
// least the 26 of the header for a length), fileSize the whole file's size.
// The length field is read as decimal after leading blanks, up to its first
// non-digit. A length that would place the envelope past the end of the
// file gives kMessageFileBadLength, so a reader never seeks beyond it.
int ReadMessageFileHeader(std::string_view bytes, int64_t fileSize, MessageFileHeader& header);
