// The body of a GET answer that streams one file.
#include "web/dav/http_file_source.h"

#include "net/http_response_header.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

CHTTPFileSource::CHTTPFileSource(int file, int64_t size) : fd(file), total(size)
{
    // An empty file gets no part, so the body is empty and Fill returns 0 at once.
    if (total > 0)
        parts.push_back(Part{{}, 0, total});
}

CHTTPFileSource::~CHTTPFileSource()
{
    if (fd >= 0)
        close(fd);
}

bool CHTTPFileSource::ResolveRanges(const char* value, int64_t size, std::vector<FileByteRange>& ranges)
{
    ranges.clear();
    if (!value || strncasecmp(value, "bytes=", 6) != 0 || !value[6] ||
        value[6 + strspn(value + 6, "0123456789-, ")] != '\0' || !strchr(value, '-'))
        return false;
    std::unique_ptr<CHTTPRanges> asked(ParseRangeHeader(value, nullptr));
    if (!asked || asked->size() > kMaxRanges)
        return false;
    int64_t bytes = 0;
    for (const auto& [first, last] : *asked) {
        FileByteRange range;
        if (first < 0) {
            // A negative first is a suffix length: with size 1000, -200 gives 800 to 999, while
            // -5000 is held at 0 and gives the whole file.
            range.first = std::max<int64_t>(0, size + first);
            range.last = size - 1;
        } else {
            range.first = first;
            // A negative last means an open end: with size 1000, both 500- and 500-4000 give 500
            // to 999.
            range.last = last < 0 || last >= size ? size - 1 : last;
        }
        // Drops ranges that start past the end or run backwards; a size of 0 lets none through.
        if (range.first < size && range.first <= range.last) {
            ranges.push_back(range);
            bytes += range.last - range.first + 1;
        }
    }
    // Counted before merging, so 0-,0- on 1000 bytes asks for 2000 and is refused.
    if (bytes > size) {
        ranges.clear();
        return false;
    }
    // Ranges apart from each other are sent in the order asked; once two
    // touch, all are merged in file order.
    std::vector<FileByteRange> merged = ranges;
    std::sort(merged.begin(), merged.end(),
              [](const FileByteRange& a, const FileByteRange& b) { return a.first < b.first; });
    size_t kept = 0;
    for (const FileByteRange& range : merged) {
        // Ends are inclusive, so 0-99 and 100-199 touch and become 0-199. The max keeps the longer
        // end when one range lies inside another.
        if (kept > 0 && range.first <= merged[kept - 1].last + 1)
            merged[kept - 1].last = std::max(merged[kept - 1].last, range.last);
        else
            merged[kept++] = range;
    }
    // An unchanged count means nothing was joined, and ranges then keeps the order asked.
    if (kept < ranges.size()) {
        merged.resize(kept);
        ranges = std::move(merged);
    }
    return true;
}

void CHTTPFileSource::SetRanges(std::vector<FileByteRange> ranges, const std::string& boundary,
                                const std::string& contentType)
{
    // Drops the whole-file part set by the constructor. The sending position is not reset, so this
    // has to come before the first Fill or NextFileStretch.
    parts.clear();
    tail.clear();
    for (const FileByteRange& range : ranges) {
        Part part{{}, range.first, range.last - range.first + 1};
        if (ranges.size() > 1) {
            // The line break before a later boundary ends the previous part's bytes; the first
            // boundary has nothing before it.
            part.head = (parts.empty() ? "--" : "\r\n--") + boundary + "\r\n";
            if (!contentType.empty())
                part.head += "Content-Type: " + contentType + "\r\n";
            part.head += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                         "/" + std::to_string(total) + "\r\n\r\n";
        }
        parts.push_back(std::move(part));
    }
    if (ranges.size() > 1)
        tail = "\r\n--" + boundary + "--\r\n";
}

int64_t CHTTPFileSource::BodyLength() const
{
    // Counts whole parts whatever has been sent, so the result stays the same during sending.
    int64_t length = static_cast<int64_t>(tail.size());
    for (const Part& part : parts)
        length += static_cast<int64_t>(part.head.size()) + part.length;
    return length;
}

bool CHTTPFileSource::SkipSentParts()
{
    while (index < parts.size() && headSent && sent >= parts[index].length) {
        ++index;
        headSent = false;
        sent = 0;
    }
    return index < parts.size();
}

bool CHTTPFileSource::NextFileStretch(SendFileStretch& stretch)
{
    if (!SkipSentParts())
        return false;
    const Part& part = parts[index];
    // A pending head has to go out through Fill first, as a stretch can only describe bytes of the
    // file.
    if (!headSent && !part.head.empty())
        return false;
    headSent = true;
    if (sent >= part.length)
        return false;
    // Nothing advances here; FileSent does that. After 400 of 1000 bytes the next stretch starts
    // 400 further on, with 600 left.
    stretch.fd = fd;
    stretch.offset = part.from + sent;
    stretch.length = part.length - sent;
    return true;
}

void CHTTPFileSource::FileSent(int64_t count)
{
    sent += count;
}

int CHTTPFileSource::Fill(CStr& buffer)
{
    while (SkipSentParts()) {
        Part& part = parts[index];
        if (!headSent) {
            headSent = true;
            if (!part.head.empty()) {
                buffer.Append(static_cast<int32_t>(part.head.size()), part.head.data());
                return 1;
            }
        }
        if (sent >= part.length)
            continue;
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(kPiece, part.length - sent));
        if (!buffer.GrowFor(want))
            return 0;
        const ssize_t got = pread(fd, buffer.data + buffer.length, static_cast<size_t>(want), part.from + sent);
        if (got <= 0) {
            // A read error or a file that has shrunk ends the body for good: later calls return 0
            // too, and no closing boundary is written.
            index = parts.size();
            tailSent = true;
            return 0;
        }
        buffer.length += static_cast<int32_t>(got);
        buffer.data[buffer.length] = '\0';
        sent += got;
        return 1;
    }
    if (tailSent || tail.empty())
        return 0;
    tailSent = true;
    buffer.Append(static_cast<int32_t>(tail.size()), tail.data());
    return 1;
}
