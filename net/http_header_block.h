// The reader of HTTP header blocks (a request or status line and its header
// fields), shared by the server connection, the request object and both
// client transports. It finds the end of a block as bytes arrive without
// looking at any byte twice, bounds every line and the whole block, and
// answers field lookups by name without regard to case, with the token lists
// of Transfer-Encoding and Connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Results of CHTTPHeaderBlock::Feed and Parse.
enum HTTPHeaderResult : int {
    kHeaderComplete = 0,      // the blank line that ends the block has arrived
    kHeaderIncomplete = 1,    // more bytes are due
    kHeaderLineTooLong = -1,  // a line passed the line limit
    kHeaderBlockTooLong = -2, // the block passed the block limit
    kHeaderMalformed = -3,    // a field line without a name and colon, a folded line, a NUL
};

// TransferCoding results.
enum HTTPTransferCoding : int {
    kCodingNone = 0,
    kCodingChunked = 1,
    kCodingUnknown = 2,
};

// ContentLength results besides a length.
enum : int64_t {
    kNoContentLength = -1,
    kBadContentLength = -2,  // not a decimal number, or two different values
};

class CHTTPHeaderBlock {
public:
    static constexpr int32_t kDefaultMaxLine = 16384;
    static constexpr int32_t kDefaultMaxBlock = 65536;
    // Empty lines skipped before a start line (a client's line break after a body).
    static constexpr int32_t kMaxLeadingBlankLines = 4;

    int32_t maxLine = kDefaultMaxLine;
    int32_t maxBlock = kDefaultMaxBlock;

    CHTTPHeaderBlock() = default;
    CHTTPHeaderBlock(int32_t lineLimit, int32_t blockLimit) : maxLine(lineLimit), maxBlock(blockLimit) {}

    // Forgets the block and the scan, keeping the limits.
    void Reset();

    // Scans data, which holds the bytes given to earlier calls since Reset
    // followed by new ones; only the new bytes are looked at. Lines end with
    // CR LF or a bare LF. On kHeaderComplete, Length() is the number of bytes
    // up to and including the blank line and the fields can be asked for; the
    // bytes behind belong to the body.
    int Feed(const char* data, int32_t length);
    // Feed over a whole block at once (a stored request, a raw response).
    // A text without its blank line is read as if it ended there.
    int Parse(const char* data, int32_t length);

    int Complete() const { return complete; }
    // Bytes of the block including its blank line (0 until complete).
    int32_t Length() const { return blockLength; }
    // The request or status line, without its line break.
    std::string_view StartLine() const { return std::string_view(text.data(), startLineLength); }

    // The value of the first field called name (a trailing ':' of name is
    // ignored), without the blanks around it; null when there is none. The
    // text is NUL-terminated and lives as long as the block.
    const char* Get(std::string_view name) const;
    // Values of every field called name, in order.
    std::vector<std::string_view> GetAll(std::string_view name) const;
    // Whether a field called name lists token among its comma-separated
    // values (without case, over all fields of that name).
    bool HasToken(std::string_view name, std::string_view token) const;
    // How Transfer-Encoding frames the body: kCodingNone without the field,
    // kCodingChunked when its one token is chunked, else kCodingUnknown (a
    // coding nothing here decodes, chunked twice or not last, an empty list).
    int TransferCoding() const;
    // Content-Length: the length, kNoContentLength, or kBadContentLength.
    int64_t ContentLength() const;
    // Whether a request's body is framed in a way a server must refuse
    // (with 400, closing the connection): Transfer-Encoding beside
    // Content-Length, or a transfer coding other than chunked alone. An
    // intermediary reading such a request otherwise would see a different
    // end of the body, and a second request smuggled in behind it.
    bool AmbiguousBodyFraming() const;

    int32_t FieldCount() const { return static_cast<int32_t>(fields.size()); }
    std::string_view FieldName(int32_t index) const;
    // NUL-terminated, as Get.
    std::string_view FieldValue(int32_t index) const;

private:
    // Keeps the block that ends at end.
    void Finish(const char* data, int32_t end);
    // Cuts the stored block into the start line and fields; kHeaderComplete
    // or kHeaderMalformed.
    int Split();

    int32_t scanned = 0;      // bytes of the input looked at so far
    int32_t lineStart = 0;    // where the current line begins
    int32_t blockStart = 0;   // after the skipped leading blank lines
    int32_t blockLength = 0;
    int32_t leadingBlankLines = 0;
    int complete = 0;
    // Offsets into text, so that copies and moves of the block stay valid.
    struct Field {
        int32_t name;
        int32_t nameLength;
        int32_t value;
        int32_t valueLength;
    };
    std::string text;         // the block, each line's end overwritten with a NUL
    int32_t startLineLength = 0;
    std::vector<Field> fields;
};
