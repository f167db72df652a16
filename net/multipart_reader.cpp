// The streaming multipart reader.
#include "net/multipart_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr size_t kReadChunk = 65536;

enum class Follow { kUnknown, kData, kLineBreak, kClosing };

// What the text after "--boundary" makes of it: the closing delimiter
// ("--"), a delimiter line (blanks and tabs, then CR LF; *padding gets
// their count), data, or unknown while the text ends too early to tell.
Follow DelimiterFollow(std::string_view after, size_t* padding)
{
    // A lone "-" may still become the "--" of the closing delimiter once more bytes arrive.
    if (after.empty() || (after.size() == 1 && after[0] == '-'))
        return Follow::kUnknown;
    if (after.substr(0, 2) == "--")
        return Follow::kClosing;
    size_t at = 0;
    while (at < after.size() && (after[at] == ' ' || after[at] == '\t'))
        ++at;
    // Blanks alone, or blanks and a CR, may still turn into a delimiter line, so the caller has to
    // wait.
    if (at == after.size() || (at + 1 == after.size() && after[at] == '\r'))
        return Follow::kUnknown;
    if (after.substr(at, 2) != "\r\n")
        return Follow::kData;
    *padding = at;
    // For " \t\r\n" the padding is 2; the CR LF is not counted, because the header state wants to
    // see it.
    return Follow::kLineBreak;
}

}  // namespace

CMultipartReader::CMultipartReader(std::string_view boundary, bool oldFraming, CMultipartSink& sink)
    : sink(sink)
{
    // Boundary "X" gives the 5 bytes CR LF "--X", or 7 in the old framing. The CR LF seeded into
    // pending below is only the first of the old framing's two, so such a body still opens with
    // one of its own.
    delimiter = oldFraming ? "\r\n\r\n--" : "\r\n--";
    delimiter.append(boundary);
    // The first delimiter may open the body without a line break before it.
    pending = "\r\n";
}

// Makes the failure lasting: later calls of Feed and Finish return the same result. Clearing
// pending invalidates the views that Run holds into it, so Run returns straight after calling
// this.
int CMultipartReader::Fail(int result)
{
    state = State::Failed;
    failure = result;
    pending.clear();
    return result;
}

int CMultipartReader::Feed(const char* data, size_t length)
{
    if (state == State::Done)
        return kMultipartComplete;
    if (state == State::Failed)
        return failure;
    pending.append(data, length);
    return Run();
}

// Consumes as much of pending as can be decided and keeps the rest for the next Feed. Each turn of
// the loop handles one delimiter or header block, and the loop ends when a turn makes no progress.
// The views passed to the sink point into pending, so a sink must not feed this reader from its
// callbacks.
int CMultipartReader::Run()
{
    size_t used = 0;
    int result = kMultipartMore;
    // Hands bytes of the current part to the sink (the preamble's go nowhere).
    auto deliver = [this, &used](std::string_view bytes) {
        if (state == State::Data && !bytes.empty() && sink.PartData(bytes.data(), bytes.size()) != 0)
            return false;
        used += bytes.size();
        return true;
    };
    for (bool progress = true; progress && result == kMultipartMore;) {
        progress = false;
        std::string_view rest(pending.data() + used, pending.size() - used);
        switch (state) {
        case State::Preamble:
        case State::Data: {
            const size_t at = rest.find(delimiter);
            if (at == std::string_view::npos) {
                // All but what may be the start of a delimiter.
                const size_t safe = rest.size() >= delimiter.size() ? rest.size() - delimiter.size() + 1 : 0;
                // With a 5-byte delimiter and 100 bytes at hand, 96 go out and 4 are held back.
                if (!deliver(rest.substr(0, safe)))
                    return Fail(kMultipartStopped);
                break;
            }
            const std::string_view after = rest.substr(at + delimiter.size());
            size_t padding = 0;
            const Follow follow = DelimiterFollow(after, &padding);
            // Without this bound an endless run of blanks after a boundary would be held in
            // pending for good.
            if (follow == Follow::kUnknown && after.size() > kMaxPartHeader)
                return Fail(kMultipartMalformed);
            if (follow == Follow::kUnknown || follow == Follow::kData) {
                // Wait at the delimiter for more, or pass its first byte on as data.
                if (!deliver(rest.substr(0, follow == Follow::kData ? at + 1 : at)))
                    return Fail(kMultipartStopped);
                // Only one byte is passed on because a real delimiter may begin inside the text
                // that was just rejected; the search resumes right behind that byte.
                progress = follow == Follow::kData;
                break;
            }
            if (!deliver(rest.substr(0, at)))
                return Fail(kMultipartStopped);
            // The preamble ends at a delimiter too, but no part was begun there, so there is none
            // to end.
            if (state == State::Data && sink.EndPart() != 0)
                return Fail(kMultipartStopped);
            used += delimiter.size();
            if (follow == Follow::kClosing) {
                state = State::Done;
                result = kMultipartComplete;
                break;
            }
            // Only the padding is skipped. The CR LF stays, so that a part without headers shows
            // up as CR LF CR LF at offset 0.
            used += padding;
            state = State::Headers;
            progress = true;
            break;
        }
        case State::Headers: {
            // rest opens with the CRLF of the delimiter line; an empty block
            // is that CRLF followed by another.
            size_t end = rest.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                // A block within the limit is complete after 8192 + 4 bytes, so a longer rest
                // without its end is already too long.
                if (rest.size() > kMaxPartHeader + 4)
                    return Fail(kMultipartMalformed);
                break;
            }
            if (end > kMaxPartHeader)
                return Fail(kMultipartMalformed);
            ++parts;
            // For CR LF "A: b" CR LF CR LF, end is 6 and the sink gets the 4 bytes from offset 2.
            // The limit includes the leading CR LF, so at most 8190 bytes of headers reach the
            // sink.
            if (sink.BeginPart(end >= 2 ? rest.substr(2, end - 2) : std::string_view()) != 0)
                return Fail(kMultipartStopped);
            used += end + 4;
            state = State::Data;
            progress = true;
            break;
        }
        case State::Done:
        case State::Failed:
            break;
        }
    }
    // Erased once, after the loop, since an erase inside it would shift the bytes under rest and
    // used.
    pending.erase(0, used);
    if (state == State::Done)
        pending.clear();
    return result;
}

int CMultipartReader::Finish()
{
    if (state == State::Done)
        return kMultipartComplete;
    if (state == State::Failed)
        return failure;
    // A part still open gets no EndPart, so the sink can tell from the result alone that its last
    // part is incomplete.
    return Fail(kMultipartTruncated);
}

int CMultipartReader::ReadFile(const char* path)
{
    // A null path takes the same way out as a file that cannot be opened.
    const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return Fail(kMultipartUnreadable);
    std::string buffer(kReadChunk, '\0');
    int result = kMultipartMore;
    // Reading ends as soon as Feed reports completion or a failure, so bytes after the closing
    // delimiter may stay unread.
    while (result == kMultipartMore) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = Fail(kMultipartUnreadable);
        else if (n == 0)
            break;
        else
            result = Feed(buffer.data(), static_cast<size_t>(n));
    }
    close(fd);
    return result == kMultipartMore ? Finish() : result;
}

std::string_view MultipartHeader(std::string_view headers, std::string_view name)
{
    size_t line = 0;
    while (line < headers.size()) {
        size_t end = headers.find("\r\n", line);
        if (end == std::string_view::npos)
            end = headers.size();
        std::string_view field = headers.substr(line, end - line);
        // After the last line this lands past the end of headers, which ends the loop.
        line = end + 2;
        // The length test comes first, so that the index of the colon is inside the field. The
        // first matching field wins, and the returned view points into headers.
        if (field.size() <= name.size() || field[name.size()] != ':' ||
            strncasecmp(field.data(), name.data(), name.size()) != 0)
            continue;
        field.remove_prefix(name.size() + 1);
        while (!field.empty() && (field[0] == ' ' || field[0] == '\t'))
            field.remove_prefix(1);
        return field;
    }
    return std::string_view();
}

bool MultipartDispositionParam(std::string_view headers, std::string_view name, std::string& value)
{
    const std::string_view field = MultipartHeader(headers, "Content-Disposition");
    const std::string key = std::string(name) + "=";
    for (size_t at = 0; at + key.size() <= field.size(); ++at) {
        if (strncasecmp(field.data() + at, key.data(), key.size()) != 0)
            continue;
        // Keeps "name=" from matching inside "filename=": there the character before it is "e", so
        // the search goes on.
        if (at > 0 && field[at - 1] != ' ' && field[at - 1] != ';' && field[at - 1] != '\t')
            continue;
        std::string_view text = field.substr(at + key.size());
        if (!text.empty() && text[0] == '"') {
            const size_t close = text.find('"', 1);
            // A missing closing quote takes the rest of the field. A backslash has no special
            // meaning, so a quote behind one ends the value as well.
            value.assign(text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1));
            return true;
        }
        text = text.substr(0, text.find(';'));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        value.assign(text);
        return true;
    }
    return false;
}
