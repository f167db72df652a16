// libFuzzer harness for the dot-stuffed data reader and stuffer. The first
// byte picks the piece hold and the chunk size; the rest is received data.
// Read in chunks or whole, the data handed out and where the end line is
// found are the same; what the reader hands out never holds more bytes
// than it took; and any data stuffed and ended reads back whole, ending
// exactly at its end line.
#include "foundation/text/binstr.h"
#include "fuzz/fuzz_check.h"
#include "message/dot_stuffed_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

struct Read {
    std::string data;
    size_t endAt = std::string::npos;  // input bytes up to and with the end line
};

Read ReadAll(std::string_view input, size_t hold, size_t chunk)
{
    CDotStuffedReader reader(hold);
    Read out;
    std::string buffer;
    size_t taken = 0;  // input bytes consumed
    for (size_t at = 0; at < input.size() || !buffer.empty();) {
        const size_t count = std::min(chunk, input.size() - at);
        buffer.append(input.substr(at, count));
        at += count;
        bool progressed = false;
        for (;;) {
            const CDotStuffedReader::Piece piece = reader.Next(buffer);
            if (piece.kind == CDotStuffedReader::kNeedMore)
                break;
            Check(piece.consumed > 0 && piece.consumed <= buffer.size());
            Check(piece.text.size() <= piece.consumed);
            out.data += piece.text;
            buffer.erase(0, piece.consumed);
            taken += piece.consumed;
            progressed = true;
            if (piece.kind == CDotStuffedReader::kEnd) {
                out.endAt = taken;
                return out;
            }
        }
        if (count == 0 && !progressed)
            break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return 0;
    const size_t hold = 1 + (bytes[0] & 0x0F);
    const size_t chunk = 1 + (bytes[0] >> 4);
    const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    const Read whole = ReadAll(input, input.size() + 1, input.size() + 1);
    const Read cut = ReadAll(input, hold, chunk);
    Check(whole.endAt == cut.endAt);
    if (whole.endAt != std::string::npos)
        Check(whole.data == cut.data);
    else
        Check(whole.data.size() <= cut.data.size() && cut.data.compare(0, whole.data.size(), whole.data) == 0);

    for (const bool repair : {false, true}) {
        CDotStuffer stuffer(repair);
        CStr sent;
        stuffer.Append(input, sent);
        stuffer.Finish(sent);
        const std::string_view wire(sent.data, static_cast<size_t>(sent.length));
        const Read back = ReadAll(wire, hold, chunk);
        Check(back.endAt == wire.size());
        if (repair) {
            // Every CR is followed by LF and every LF follows a CR.
            for (size_t i = 0; i < wire.size(); ++i) {
                if (wire[i] == '\r')
                    Check(i + 1 < wire.size() && wire[i + 1] == '\n');
                if (wire[i] == '\n')
                    Check(i > 0 && wire[i - 1] == '\r');
            }
            continue;
        }
        std::string expected(input);
        const bool endedCRLF = input.size() >= 2 && input.substr(input.size() - 2) == "\r\n";
        if (!input.empty() && !endedCRLF)
            expected += input.back() == '\r' ? "\n" : "\r\n";
        Check(back.data == expected);
    }
    return 0;
}
