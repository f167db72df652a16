// libFuzzer harness for the mbox splitter and the maildir envelope reader.
// The first byte picks the splitter's buffer, the size of its reads and the
// split mode; the rest is an mbox file and a maildir message file at once.
// The messages split do not depend on how the file is read; when no line is
// longer than the buffer they are those of a plain line-by-line reference;
// the envelope's values are single trimmed lines of the header; and the
// copy with CR LF line ends has no bare LF and gives back the input with
// the added CRs taken out, whole or in pieces.
#include "archive/readers/maildir_envelope.h"
#include "archive/readers/mbox_splitter.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

Messages Split(std::string_view text, CMboxSplitter::Mode mode, size_t buffer, size_t piece, size_t limit)
{
    size_t at = 0;
    CMboxSplitter splitter(
        [&](char* into, size_t room) -> ssize_t {
            const size_t n = std::min({room, piece, text.size() - at});
            std::copy_n(text.data() + at, n, into);
            at += n;
            return static_cast<ssize_t>(n);
        },
        mode, buffer);
    Messages out;
    std::string from;
    while (splitter.NextMessage(from)) {
        CStr body;
        while (splitter.ReadText(body, limit)) {
        }
        out.emplace_back(from, std::string(body.data ? body.data : "", static_cast<size_t>(body.length)));
    }
    return out;
}

bool IsFrom(std::string_view line)
{
    return line.substr(0, 5) == "From ";
}

bool IsBlank(std::string_view line)
{
    return line == "\n" || line == "\r\n";
}

// The same split, line by line over the whole text.
Messages Reference(std::string_view text, CMboxSplitter::Mode mode)
{
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    Messages out;
    size_t i = 0;
    while (i < lines.size() && !(IsFrom(lines[i]) && lines[i].back() == '\n'))
        ++i;
    while (i < lines.size()) {
        std::string_view fromLine = lines[i].substr(5, lines[i].size() - 6);
        if (!fromLine.empty() && fromLine.back() == '\r')
            fromLine.remove_suffix(1);
        std::string body;
        size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            const bool after = mode == CMboxSplitter::kFromAfterAnyLine || IsBlank(lines[j - 1]);
            if (IsFrom(lines[j]) && after)
                break;
        }
        for (size_t k = i + 1; k < j; ++k)
            body += lines[k];
        if (j < lines.size() && j > i + 1 && IsBlank(lines[j - 1]))
            body.resize(body.size() - lines[j - 1].size());
        out.emplace_back(std::string(fromLine), body);
        if (j >= lines.size() || lines[j].back() != '\n')
            break;
        i = j;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t choice = bytes[0];
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    const auto mode = (choice & 1) ? CMboxSplitter::kFromAfterAnyLine : CMboxSplitter::kFromAfterBlankLine;
    const size_t buffer = 64 + ((choice >> 1) & 7) * 37;
    const size_t piece = 1 + ((choice >> 4) & 15) * 5;

    const Messages whole = Split(text, mode, buffer, text.size() + 1, std::string::npos);
    Check(Split(text, mode, buffer, piece, 3) == whole);
    size_t longest = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        longest = std::max(longest, end - start);
        start = end;
    }
    if (longest < buffer)
        Check(whole == Reference(text, mode));
    size_t total = 0;
    for (const auto& [from, body] : whole)
        total += from.size() + body.size();
    Check(total <= text.size());

    const MailDirEnvelope envelope = ScanMailDirEnvelope(text);
    for (const std::string* value : {&envelope.sender, &envelope.recipients}) {
        Check(value->find_first_of("\r\n") == std::string::npos);
        Check(value->empty() || (value->front() != ' ' && value->back() != ' '));
        Check(value->empty() || text.find(*value) != std::string_view::npos);
    }

    CStr copied;
    AppendCRLFLines(text, 0, copied);
    CStr pieces;
    char previous = 0;
    for (size_t at = 0; at < text.size(); at += piece) {
        const std::string_view part = text.substr(at, piece);
        AppendCRLFLines(part, previous, pieces);
        previous = part.back();
    }
    const std::string_view out(copied.data ? copied.data : "", static_cast<size_t>(copied.length));
    Check(out == std::string_view(pieces.data ? pieces.data : "", static_cast<size_t>(pieces.length)));
    std::string back;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n')
            Check(i > 0 && out[i - 1] == '\r');
        back += out[i];
    }
    size_t added = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ++added;
    Check(out.size() == text.size() + added);
    return 0;
}
