// Reads an upload to the index port as it streams in: real multipart
// (CRLF "--" boundary before each part, the first may open the body) and the
// old framing (a blank line and "---------HTTPBoundary" before each file, no
// length), handing each part's file name and bytes to a sink. Bounded: a
// part's header block may hold kMaxPartHeader bytes, and the parser keeps no
// more than that plus one delimiter of the body at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Receives the parts in order; a non-zero return stops the parse.
class CArchiveUploadSink {
public:
    virtual ~CArchiveUploadSink() = default;
    // fileName as the part's Content-Disposition gave it (may be empty).
    virtual int BeginPart(std::string_view fileName) = 0;
    virtual int PartData(const char* data, size_t length) = 0;
    virtual int EndPart() = 0;
};

// Results of Feed and Finish.
enum ArchiveUploadResult : int {
    kUploadMore = 0,         // wants more bytes
    kUploadComplete = 1,     // the closing delimiter was read
    kUploadMalformed = -1,   // a delimiter line or header block is broken or too long
    kUploadTruncated = -2,   // Finish before the closing delimiter
    kUploadStopped = -3,     // the sink returned non-zero
};

class CArchiveUploadParser {
public:
    static constexpr size_t kMaxPartHeader = 8192;

    // oldFraming: each delimiter is preceded by a blank line (two CRLF)
    // rather than one CRLF.
    CArchiveUploadParser(std::string_view boundary, bool oldFraming, CArchiveUploadSink& sink);

    // Takes the next bytes of the body. Once complete, the rest is ignored.
    int Feed(const char* data, size_t length);
    // The body has ended: kUploadComplete when the closing delimiter came.
    int Finish();
    int32_t Parts() const { return parts; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Data, Done, Failed };
    int Run();
    int Fail(int result);

    std::string delimiter;  // the line break(s), "--" and the boundary
    CArchiveUploadSink& sink;
    std::string pending;    // bytes not yet consumed
    State state = State::Preamble;
    int failure = 0;
    int32_t parts = 0;
};

// The file name of a part's header block ("filename=" of its
// Content-Disposition, quoted or up to ';' or the line's end); empty when
// none.
std::string ArchiveUploadFileName(std::string_view headers);
