// Writing and recognising the message file header.
#include "message/message_file_header.h"

#include <cstdio>
#include <string>

// Writes and reads the fixed header of a message file: 5 bytes of magic, 3 of version, 8 of type
// tag and 10 of length. A writer that does not know the length yet passes a negative one, and the
// reader reports such a file as a placeholder with length 0.
int WriteMessageFileHeader(CStream& stream, std::string_view typeTag, int32_t contentLength)
{
    std::string header;
    header.reserve(kMessageFileHeaderSize);
    header.append(kMessageFileMagic).append(kMessageFileVersion);
    header.append(typeTag.substr(0, 8));
    header.resize(16, ' ');
    if (contentLength < 0) {
        header.append(kPlaceholderLength);
    } else {
        char field[16];
        // Right-aligned in ten characters, 1234 becomes six blanks and "1234"; the largest
        // int32_t, 2147483647, just fills the field.
        std::snprintf(field, sizeof field, "%10ld", static_cast<long>(contentLength));
        header.append(field);
    }
    return stream.Write(static_cast<int32_t>(header.size()), header.data());
}

int ReadMessageFileHeader(std::string_view bytes, int64_t fileSize, MessageFileHeader& header)
{
    header = MessageFileHeader();
    if (bytes.size() < 16 || bytes.substr(8, 8) != kEmailTypeTag)
        return kMessageFileNotMessage;
    if (bytes.size() < static_cast<size_t>(kMessageFileHeaderSize))
        return kMessageFileBadLength;
    const std::string_view field = bytes.substr(kMessageFileLengthOffset, 10);
    header.placeholder = field == kPlaceholderLength;
    size_t i = field.find_first_not_of(' ');
    int64_t length = 0;
    // The placeholder stops at its first letter and an all-blank field never enters the loop, so
    // both give 0. Ten digits cannot overflow int64_t.
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        length = length * 10 + (field[i] - '0');
    if (kMessageFileHeaderSize + length > fileSize)
        return kMessageFileBadLength;
    header.contentLength = static_cast<int32_t>(length);
    header.envelopeOffset = kMessageFileHeaderSize + header.contentLength;
    return kMessageFileOk;
}
