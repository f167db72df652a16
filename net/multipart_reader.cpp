// The streaming upload parser.
#include "net/multipart_reader.h"

#include <strings.h>

CArchiveUploadParser::CArchiveUploadParser(std::string_view boundary, bool oldFraming, CArchiveUploadSink& sink)
    : sink(sink)
{
    delimiter = oldFraming ? "\r\n\r\n--" : "\r\n--";
    delimiter.append(boundary);
    // The first delimiter may open the body without a line break before it.
    pending = "\r\n";
}

int CArchiveUploadParser::Fail(int result)
{
    state = State::Failed;
    failure = result;
    pending.clear();
    return result;
}

int CArchiveUploadParser::Feed(const char* data, size_t length)
{
    if (state == State::Done)
        return kUploadComplete;
    if (state == State::Failed)
        return failure;
    pending.append(data, length);
    return Run();
}

int CArchiveUploadParser::Run()
{
    size_t used = 0;
    int result = kUploadMore;
    for (bool progress = true; progress && result == kUploadMore;) {
        progress = false;
        std::string_view rest(pending.data() + used, pending.size() - used);
        switch (state) {
        case State::Preamble:
        case State::Data: {
            size_t at = rest.find(delimiter);
            size_t safe = at != std::string_view::npos ? at
                          : rest.size() >= delimiter.size() ? rest.size() - delimiter.size() + 1
                                                            : 0;
            if (state == State::Data && safe > 0 && sink.PartData(rest.data(), safe) != 0)
                return Fail(kUploadStopped);
            used += safe;
            if (at == std::string_view::npos)
                break;
            if (state == State::Data && sink.EndPart() != 0)
                return Fail(kUploadStopped);
            used += delimiter.size();
            state = State::AfterDelimiter;
            progress = true;
            break;
        }
        case State::AfterDelimiter: {
            if (rest.size() < 2)
                break;
            if (rest.substr(0, 2) == "--") {
                state = State::Done;
                result = kUploadComplete;
                break;
            }
            // Transport padding, then the line break that ends the delimiter line.
            size_t at = 0;
            while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t'))
                ++at;
            if (at > kMaxPartHeader)
                return Fail(kUploadMalformed);
            if (rest.size() - at < 2)
                break;
            if (rest.substr(at, 2) != "\r\n")
                return Fail(kUploadMalformed);
            used += at;
            state = State::Headers;
            progress = true;
            break;
        }
        case State::Headers: {
            // rest opens with the CRLF of the delimiter line; an empty block
            // is that CRLF followed by another.
            size_t end = rest.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                if (rest.size() > kMaxPartHeader + 4)
                    return Fail(kUploadMalformed);
                break;
            }
            if (end > kMaxPartHeader)
                return Fail(kUploadMalformed);
            std::string name = ArchiveUploadFileName(rest.substr(2, end));
            ++parts;
            if (sink.BeginPart(name) != 0)
                return Fail(kUploadStopped);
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
    pending.erase(0, used);
    if (state == State::Done)
        pending.clear();
    return result;
}

int CArchiveUploadParser::Finish()
{
    if (state == State::Done)
        return kUploadComplete;
    if (state == State::Failed)
        return failure;
    // "--" right after the last delimiter, with nothing after it.
    if (state == State::AfterDelimiter && pending == "--") {
        state = State::Done;
        return kUploadComplete;
    }
    return Fail(kUploadTruncated);
}

std::string ArchiveUploadFileName(std::string_view headers)
{
    size_t line = 0;
    while (line < headers.size()) {
        size_t end = headers.find("\r\n", line);
        if (end == std::string_view::npos)
            end = headers.size();
        std::string_view field = headers.substr(line, end - line);
        line = end + 2;
        static constexpr std::string_view kName = "Content-Disposition:";
        if (field.size() < kName.size() || strncasecmp(field.data(), kName.data(), kName.size()) != 0)
            continue;
        for (size_t at = kName.size(); at + 9 <= field.size(); ++at) {
            if (strncasecmp(field.data() + at, "filename=", 9) != 0)
                continue;
            bool separated = field[at - 1] == ' ' || field[at - 1] == ';' || field[at - 1] == '\t';
            if (!separated)
                continue;
            std::string_view value = field.substr(at + 9);
            if (!value.empty() && value[0] == '"') {
                size_t close = value.find('"', 1);
                return std::string(value.substr(1, close == std::string_view::npos ? value.size() - 1 : close - 1));
            }
            size_t stop = value.find(';');
            value = value.substr(0, stop);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return std::string(value);
        }
    }
    return std::string();
}
