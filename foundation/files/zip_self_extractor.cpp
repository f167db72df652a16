// The installer bundle: a stub program with a payload and a trailer behind it.
#include "foundation/files/zip_archive.h"

#include "foundation/files/file_data.h"
#include "foundation/files/file_ops.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kTextBlock = 2048;

}  // namespace

int CZipArchive::MakeSelfExtractor(const char* payloadPath, char** data, int32_t* length, int deletePayload,
                                   int32_t value, const char* stubPath, const char* text)
{
    if (writer || reader || !data || !length || *data)
        return kZipNoPayload;
    char* payload = nullptr;
    const int32_t payloadLength = ReadFileRaw(payloadPath, &payload, nullptr, nullptr);
    if (payloadLength <= 0) {
        std::free(payload);
        return kZipNoPayload;
    }
    char* stub = nullptr;
    const int32_t stubLength = ReadFileRaw(stubPath, &stub, nullptr, nullptr);
    // Summed in 64 bits, since two 32-bit lengths could overflow. A stub of 100,000 and a payload
    // of 500,000 bytes give 602,052, with value at offset 600,000 and text at 600,004.
    const int64_t total = static_cast<int64_t>(stubLength) + payloadLength + 4 + kTextBlock;
    // An unusable stub, a total beyond INT32_MAX and a failed allocation all end in kZipNoStub.
    // calloc's zeros serve as the padding of the text block.
    char* bundle = stubLength > 0 && total <= INT32_MAX ? static_cast<char*>(std::calloc(total, 1)) : nullptr;
    if (!bundle) {
        std::free(payload);
        std::free(stub);
        return kZipNoStub;
    }
    char* next = bundle;
    std::memcpy(next, stub, stubLength);
    next += stubLength;
    std::memcpy(next, payload, payloadLength);
    next += payloadLength;
    const uint32_t bits = static_cast<uint32_t>(value);
    // Shifting fixes the byte order on every machine: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        *next++ = static_cast<char>((bits >> (8 * i)) & 0xFF);
    // Copies at most 2,047 bytes, so the block's last byte stays 0 as terminator.
    if (text)
        std::memcpy(next, text, strnlen(text, kTextBlock - 1));
    std::free(payload);
    std::free(stub);
    // Deleted only once the bundle is complete, so the failures above leave the payload file in
    // place.
    if (deletePayload)
        DeleteFileSafe(payloadPath, 0);
    *data = bundle;
    *length = static_cast<int32_t>(total);
    return kZipOk;
}
