// Reads a multipart body (RFC 2046: a form's multipart/form-data, an upload
// to the archive store) as it streams in, and the old framing of archive
// uploads (a blank line and "---------HTTPBoundary" before each file),
// handing each part's header block and bytes to a sink. A delimiter is
// "--" and the boundary at the body's start or after a CR LF, followed by
// "--" (the closing one) or by blanks and tabs and a CR LF; any other such
// text is data, as python's email parser reads it. Bounded: a part's header
// block may hold kMaxPartHeader bytes, and the reader keeps no more than
// that plus one delimiter of the body at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Receives the parts in order; a non-zero return stops the reading.
class CMultipartSink {
public:
    virtual ~CMultipartSink() = default;
    // headers: the part's header lines, separated by CR LF, without the
    // blank line after them (empty when the part has none).
    virtual int BeginPart(std::string_view headers) = 0;
    virtual int PartData(const char* data, size_t length) = 0;
    virtual int EndPart() = 0;
};

// Results of Feed, Finish and ReadFile.
enum MultipartResult : int {
    kMultipartMore = 0,          // wants more bytes
    kMultipartComplete = 1,      // the closing delimiter was read
    kMultipartMalformed = -1,    // a delimiter line or header block is too long
    kMultipartTruncated = -2,    // Finish before the closing delimiter
    kMultipartStopped = -3,      // the sink returned non-zero
    kMultipartUnreadable = -4,   // ReadFile could not read the file
};

class CMultipartReader {
public:
    static constexpr size_t kMaxPartHeader = 8192;

    // oldFraming: each delimiter is preceded by a blank line (two CRLF)
    // rather than one CRLF.
    CMultipartReader(std::string_view boundary, bool oldFraming, CMultipartSink& sink);

    // Takes the next bytes of the body. Once complete, the rest is ignored.
    int Feed(const char* data, size_t length);
    // The body has ended: kMultipartComplete when the closing delimiter came.
    int Finish();
    // Feeds the whole file at path and finishes.
    int ReadFile(const char* path);
    int32_t Parts() const { return parts; }

private:
    enum class State { Preamble, Headers, Data, Done, Failed };
    int Run();
    int Fail(int result);

    std::string delimiter;  // the line break(s), "--" and the boundary
    CMultipartSink& sink;
    std::string pending;    // bytes not yet consumed
    State state = State::Preamble;
    int failure = 0;
    int32_t parts = 0;
};

// The value of a header field (name without the colon, matched without
// case) in a part's header block, leading blanks skipped; empty when none.
std::string_view MultipartHeader(std::string_view headers, std::string_view name);

// The parameter name ("filename", "name") of the Content-Disposition field
// in a part's header block, after a blank, tab or ';': quoted up to the
// next quote, else up to ';' or the line's end without trailing blanks.
// False when the field or the parameter is missing.
bool MultipartDispositionParam(std::string_view headers, std::string_view name, std::string& value);
