// The body of a GET answer that streams one file: whole, one byte range
// of it, or several ranges as the parts of a multipart/byteranges body,
// 64 KB at a time while the connection sends, or straight from the file
// where the connection can.
#pragma once

#include "net/send_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

// Bytes first to last of a file, both inside it.
struct FileByteRange {
    int64_t first = 0;
    int64_t last = 0;
};

class CHTTPFileSource : public CSendSource {
public:
    static constexpr int32_t kPiece = 65536;

    // Sends the file open as fd (the source closes it), of total bytes, whole.
    CHTTPFileSource(int fd, int64_t total);
    ~CHTTPFileSource() override;
    CHTTPFileSource(const CHTTPFileSource&) = delete;
    CHTTPFileSource& operator=(const CHTTPFileSource&) = delete;

    // Ranges a "Range:" value may list before the whole file is sent instead.
    static constexpr size_t kMaxRanges = 16;

    // The byte ranges a "Range:" value asks of a file of total bytes, each
    // cut to the file (a suffix "-n" is its last n bytes), in the order
    // asked, or, when any overlap or touch, merged in file order; ranges
    // that begin past its end are left out. false, with no ranges, when the value is not a
    // "bytes=" list of ranges, lists more than kMaxRanges, or asks more
    // bytes than the file holds: the whole file is then sent, so that
    // repeated ranges cannot multiply an answer. An empty list means no
    // range can be sent (416).
    static bool ResolveRanges(const char* value, int64_t total, std::vector<FileByteRange>& ranges);

    // Sends ranges in place of the whole file: one range as its bytes,
    // several as multipart/byteranges parts, each headed by contentType
    // (none when empty) and its Content-Range, between boundary lines.
    void SetRanges(std::vector<FileByteRange> ranges, const std::string& boundary, const std::string& contentType);
    // The length of the body Fill delivers.
    int64_t BodyLength() const;

    // The next part head, then up to kPiece bytes of the file; 0 when
    // nothing is left (or the file cannot be read).
    int Fill(CStr& buffer) override;
    int IsReady() override { return 1; }
    // The rest of the current range, once any part head before it went.
    bool NextFileStretch(SendFileStretch& stretch) override;
    void FileSent(int64_t count) override;

private:
    // One piece of the body: text written as it is, then bytes of the file.
    struct Part {
        std::string head;
        int64_t from = 0;
        int64_t length = 0;
    };

    int fd = -1;
    int64_t total = 0;
    std::vector<Part> parts;
    std::string tail;     // written after the last part
    size_t index = 0;     // the part being sent
    bool headSent = false;
    int64_t sent = 0;     // bytes of the current part's range already sent
    bool tailSent = false;

    // Moves past the ranges sent whole; whether a part is left.
    bool SkipSentParts();
};
