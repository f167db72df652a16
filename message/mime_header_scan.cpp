#include "message/mime_header_scan.h"

#include "foundation/text/search.h"
#include "foundation/files/stream.h"
#include "message/mime_result.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kFirstHeaderWindow = 16384;

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// The place of a header end found at data + end, data holding searched bytes
// from the segment start.
MimeHeaderPlace PlaceAtHeaderEnd(const char* data, int32_t searched, int32_t end, int32_t start)
{
    int32_t after = end;
    while (after < searched && IsLineBreak(data[after]))
        ++after;
    int32_t run = after;
    while (run > 1 && IsLineBreak(data[run - 1]))
        --run;
    int32_t skip = 1;
    if (after - run >= 4 && std::memcmp(data + run, "\r\n\r\n", 4) == 0)
        skip = 4;
    else if (after - run >= 2 && (std::memcmp(data + run, "\r\n", 2) == 0 || std::memcmp(data + run, "\n\n", 2) == 0))
        skip = 2;
    MimeHeaderPlace place;
    place.blockLength = run;
    place.bodyPosition = start + run + skip;
    return place;
}

// The place of a segment that holds no header end, all of it searched.
MimeHeaderPlace PlaceWithoutHeaderEnd(const char* data, int32_t searched, int32_t start, bool followed)
{
    MimeHeaderPlace place;
    const char* lineEnd = data ? MemFindChar(data, searched, '\n') : nullptr;
    int32_t firstLine = lineEnd ? static_cast<int32_t>(lineEnd - data) : searched;
    if (!data || !MemFindChar(data, firstLine, ':')) {
        place.bodyPosition = start;
        return place;
    }
    int32_t block = searched;
    while (block > 0 && IsLineBreak(data[block - 1]))
        --block;
    place.blockLength = block;
    place.bodyPosition = followed ? start + searched : -1;
    return place;
}

}  // namespace

int ScanMimeHeader(CStream& source, int32_t start, int32_t length, MimeHeaderPlace* place)
{
    *place = MimeHeaderPlace();
    if (length <= 0 || start < 0) {
        place->bodyPosition = start;
        return kMimeOk;
    }
    // The search covers the segment, or the first kMaxHeaderBlockBytes of a
    // longer one; a window over the whole segment asks for one byte more,
    // to learn whether anything follows it.
    const int32_t searchable = std::min(length, kMaxHeaderBlockBytes);
    const int32_t lastWindow = searchable == length && length < INT32_MAX ? length + 1 : searchable;
    int64_t window = kFirstHeaderWindow;
    for (;;) {
        const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(window, lastWindow));
        int32_t available = 0;
        const char* data = source.GetRange(start, wanted, &available);
        if (!data)
            available = 0;
        const int32_t searched = std::min(available, searchable);
        if (const char* end = FindHeaderEnd(data, searched)) {
            *place = PlaceAtHeaderEnd(data, searched, static_cast<int32_t>(end - data), start);
            return kMimeOk;
        }
        const bool exhausted = available < wanted;
        if (exhausted || searched == searchable) {
            if (!exhausted && searchable < length) {
                place->bodyPosition = start;
                return kMimeHeaderTooLarge;
            }
            *place = PlaceWithoutHeaderEnd(data, searched, start, available > length);
            return kMimeOk;
        }
        window *= 2;
    }
}
