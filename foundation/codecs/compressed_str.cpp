/*
 * Turns a string into a tagged, zlib-compressed form of itself and back. Compress picks the
 * settings for the kind, deflates behind a gap left for the header, and writes the header once the
 * stream has succeeded. Decompress asks GetKind for the layout, reads the stored length to size
 * its buffer and inflates what follows the header. Both work in a fresh buffer and pass it to
 * Attach only at the end, which is why a failure leaves the content alone. DeflateBuffer and
 * InflateBuffer speak zlib's codes, and ResultOf translates them.
 */
#include "foundation/codecs/compressed_str.h"

#include "foundation/codecs/compressed_dictionary.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace {

const char kTagKind1[] = "191605D2";
const char kTagKinded[] = "59662D2T";
constexpr int32_t kTagLength = 8;
constexpr int32_t kLengthDigits = 10;
constexpr int32_t kHeaderKind1 = kTagLength + kLengthDigits + 1;
constexpr int32_t kHeaderKinded = kTagLength + 1 + kLengthDigits + 1;
// Room beyond the expanded bytes in the buffer a decompressed string keeps.
constexpr int64_t kSpare = 256;
// Every deflate code for a copy takes at least two bits (length and distance)
// and copies at most 258 bytes, so no stream grows more than 1032-fold. A
// damaged length field therefore cannot make us reserve more than that.
constexpr int64_t kMaxExpansion = 1032;

// Results of Compress and Decompress for zlib's codes.
int ResultOf(int zlibCode)
{
    switch (zlibCode) {
    case Z_OK:
        return 0;
    case Z_BUF_ERROR:
        return kCompressedNoRoom;
    case Z_MEM_ERROR:
        return kCompressedNoMemory;
    case Z_DATA_ERROR:
        return kCompressedDamaged;
    case Z_NEED_DICT:
        return kCompressedNeedsDictionary;
    // Z_STREAM_ERROR lands here, for example when a kind 6 caller passes a level zlib does not
    // accept.
    default:
        return kCompressedFailed;
    }
}

// The "%10ld" length field: blanks, then decimal digits; -1 for anything else.
int64_t ParseLengthField(const char* field)
{
    int32_t i = 0;
    while (i < kLengthDigits && field[i] == ' ')
        i++;
    if (i == kLengthDigits)
        return kFoundationNotFound;
    // Ten digits can reach 9,999,999,999, which overflows 32 bits, so the value is built in 64 and
    // Decompress checks the range.
    int64_t value = 0;
    for (; i < kLengthDigits; i++) {
        if (field[i] < '0' || field[i] > '9')
            return kFoundationNotFound;
        value = value * 10 + (field[i] - '0');
    }
    return value;
}

bool HasDictionary(int32_t dictLength, const void* dictionary)
{
    return dictionary && dictLength > 0;
}

}  // namespace

int DeflateBuffer(char* out, int32_t* outLength, const char* data, int32_t length, int level,
                  int32_t dictLength, const void* dictionary)
{
    // outLength carries the room in and the byte count out, so the room must be saved before the
    // count is zeroed for the early returns.
    int32_t room = *outLength;
    *outLength = 0;
    if (!out || room < 0 || length < 0 || (length > 0 && !data))
        return Z_STREAM_ERROR;
    z_stream stream{};
    int result = deflateInit(&stream, level);
    if (result != Z_OK)
        return result;
    // zlib accepts a preset dictionary only before the first deflate call.
    if (HasDictionary(dictLength, dictionary))
        result = deflateSetDictionary(&stream, static_cast<const Bytef*>(dictionary), dictLength);
    if (result == Z_OK) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = length;
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = room;
        result = deflate(&stream, Z_FINISH);
        if (result == Z_STREAM_END)
            result = Z_OK;
        else if (result == Z_OK)
            result = Z_BUF_ERROR;  // stopped short of the end: no room left
        *outLength = static_cast<int32_t>(stream.total_out);
    }
    // Once deflateInit has succeeded every path must come through here, or zlib's internal state
    // leaks.
    deflateEnd(&stream);
    return result;
}

int InflateBuffer(char* out, int32_t* outLength, const char* data, int32_t length,
                  int32_t dictLength, const void* dictionary)
{
    int32_t room = *outLength;
    *outLength = 0;
    if (!out || room < 0 || length < 0 || (length > 0 && !data))
        return Z_STREAM_ERROR;
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = length;
    int result = inflateInit(&stream);
    if (result != Z_OK)
        return result;
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = room;
    result = inflate(&stream, Z_FINISH);
    // The stream's own header asks for the dictionary. inflate stops there and keeps its position,
    // so the second call goes on from the same place. inflateSetDictionary compares a checksum and
    // gives Z_DATA_ERROR for the wrong dictionary; with none at hand Z_NEED_DICT is passed on to
    // the caller.
    if (result == Z_NEED_DICT && HasDictionary(dictLength, dictionary)) {
        result = inflateSetDictionary(&stream, static_cast<const Bytef*>(dictionary), dictLength);
        if (result == Z_OK)
            result = inflate(&stream, Z_FINISH);
    }
    if (result == Z_STREAM_END)
        result = Z_OK;
    else if (result == Z_OK || result == Z_BUF_ERROR)
        // With Z_FINISH inflate stops early only when the output is full or
        // the input ran out; room left over means the stream was cut short.
        result = stream.avail_out == 0 ? Z_BUF_ERROR : Z_DATA_ERROR;
    *outLength = static_cast<int32_t>(stream.total_out);
    inflateEnd(&stream);
    return result;
}

int CCompressedStr::Compress(int kind, int level, int32_t dictLength, const void* dictionary)
{
    if (!data || length <= 0)
        return kCompressedNoMemory;
    int32_t headerLength = kHeaderKinded;
    switch (kind) {
    case 1:
        // The first layout has no kind byte and is always expanded without a
        // dictionary, so none may go into it.
        headerLength = kHeaderKind1;
        level = Z_DEFAULT_COMPRESSION;
        dictLength = 0;
        dictionary = nullptr;
        break;
    case 3:
        level = 9;
        dictLength = kCompressedDictionaryLength;
        dictionary = kCompressedDictionary;
        break;
    case 6:
        break;
    default:
        // Decompress could never read another kind back.
        return kCompressedFailed;
    }

    // Incompressible data grows slightly under deflate, so the room is about 120% of the input
    // plus 256 bytes. For 1000 bytes of kind 3 that is 256 + 1201 = 1457, and size is 20 + 1457 +
    // 1 = 1478. The sum is done in 64 bits because it can pass the int32_t limit tested below.
    int64_t room = kSpare + static_cast<int64_t>(length) * 1201 / 1000;
    int64_t size = headerLength + room + 1;
    if (size > std::numeric_limits<int32_t>::max())
        return kCompressedNoMemory;
    char* out = static_cast<char*>(std::malloc(size));
    if (!out)
        return kCompressedNoMemory;
    int32_t produced = static_cast<int32_t>(room);
    int result = DeflateBuffer(out + headerLength, &produced, data, length, level, dictLength, dictionary);
    if (result != Z_OK) {
        std::free(out);
        return ResultOf(result);
    }

    char lengthField[32];
    // The largest int32_t, 2147483647, has exactly ten digits, so the field never outgrows its
    // place; 5000 becomes six blanks and "5000".
    std::snprintf(lengthField, sizeof lengthField, "%10ld", static_cast<long>(length));
    if (kind == 1) {
        std::memcpy(out, kTagKind1, kTagLength);
        std::memcpy(out + kTagLength, lengthField, kLengthDigits);
    } else {
        std::memcpy(out, kTagKinded, kTagLength);
        out[kTagLength] = static_cast<char>(kind);
        std::memcpy(out + kTagLength + 1, lengthField, kLengthDigits);
    }
    out[headerLength - 1] = 0;

    int32_t newLength = headerLength + produced;
    int32_t newCapacity = static_cast<int32_t>(size);
    // Gives back the unused room but keeps one byte beyond the content. If realloc fails the old
    // block is still valid, so it is kept with its full capacity.
    if (char* fitted = static_cast<char*>(std::realloc(out, newLength + 1))) {
        out = fitted;
        newCapacity = newLength + 1;
    }
    Attach(newCapacity, newLength, &out);
    return 0;
}

int CCompressedStr::Decompress(int32_t dictLength, const void* dictionary)
{
    if (!data || length <= 0)
        return kCompressedDamaged;
    int32_t headerLength = kHeaderKinded;
    const char* lengthField = data + kTagLength + 1;
    // A second-layout tag whose kind byte is 1 also arrives as kind 1. Its kind byte then stands
    // where the length field should begin, is neither blank nor digit, and the string is rejected
    // as damaged.
    switch (GetKind()) {
    case 1:
        headerLength = kHeaderKind1;
        lengthField = data + kTagLength;
        dictLength = 0;
        dictionary = nullptr;
        break;
    case 3:
        dictLength = kCompressedDictionaryLength;
        dictionary = kCompressedDictionary;
        break;
    case 6:
        break;
    default:
        return kCompressedDamaged;
    }
    // Must come before ParseLengthField, which reads ten bytes without a check of its own.
    if (length < headerLength)
        return kCompressedDamaged;
    int64_t storedLength = ParseLengthField(lengthField);
    // Leaving kSpare free below the limit keeps room + kSpare within the int32_t capacity given to
    // Attach.
    if (storedLength <= 0 || storedLength > std::numeric_limits<int32_t>::max() - kSpare)
        return kCompressedDamaged;

    int32_t streamLength = length - headerLength;
    // The smaller bound wins: a 100-byte stream claiming 9,999,999 bytes gets room for 103,200. An
    // empty stream gets 0, and inflate then reports it as cut short.
    int64_t room = std::min(storedLength, streamLength * kMaxExpansion);
    char* out = static_cast<char*>(std::malloc(room + kSpare));
    if (!out)
        return kCompressedNoMemory;
    // One byte beyond the stored length tells a stream that expands too far
    // from one that is cut short.
    int32_t produced = static_cast<int32_t>(room + 1);
    int result = InflateBuffer(out, &produced, data + headerLength, streamLength, dictLength, dictionary);
    // With a stored length of 10, inflate is offered 11 bytes. A stream of exactly 11 ends
    // normally and is caught only here; a longer one has already run out of room.
    if (result == Z_OK && produced > storedLength)
        result = Z_BUF_ERROR;
    if (result != Z_OK) {
        std::free(out);
        return ResultOf(result);
    }
    Attach(static_cast<int32_t>(room + kSpare), produced, &out);
    return 0;
}

int CCompressedStr::GetKind() const
{
    if (!data || length < kTagLength)
        return 0;
    if (std::memcmp(data, kTagKind1, kTagLength) == 0)
        return 1;
    // The length test makes sure the kind byte exists. It is returned unchecked, so callers must
    // expect values other than 1, 3 and 6.
    if (std::memcmp(data, kTagKinded, kTagLength) == 0 && length > kTagLength)
        return static_cast<unsigned char>(data[kTagLength]);
    return 0;
}

bool CCompressedStr::IsCompressed() const
{
    // Looks at the tag alone, so Decompress may still refuse the string. The second tag without a
    // kind byte is true here while GetKind gives 0.
    return data && length >= kTagLength &&
           (std::memcmp(data, kTagKind1, kTagLength) == 0 || std::memcmp(data, kTagKinded, kTagLength) == 0);
}
