// libFuzzer harness for what a POP3 server sends: status lines, the size a
// RETR line announces, the APOP timestamp, UIDL listings and a RETR reply
// taken by the message reception. The input is received bytes; the first
// two bytes pick where it is split into three arrivals. Beyond crashes it
// checks what the session relies on: a status line's text lies inside it,
// a listing line holds no line break, the reception holds no more than its
// bounds while a message is incomplete, and what it writes does not depend
// on how the bytes arrived.
#include "foundation/files/mem_stream.h"
#include "retrieval/pop3_message_reception.h"
#include "retrieval/pop3_reply.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int32_t kMaxLine = 512;
// No input comes near it: the message bound has tests of its own.
constexpr int64_t kMaxMessage = int64_t{1} << 40;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// What the reception made of the pieces: its last step and the content.
struct Received {
    int step = CPOP3MessageReception::kMore;
    std::string content;
};

Received Receive(const std::vector<std::string_view>& pieces)
{
    Received out;
    CPOP3MessageReception reception;
    reception.Begin("fuzz");
    CStr buffer;
    buffer.Set(0, "");
    std::string* content = &out.content;
    // A stream that records every write.
    class Recording : public CMemStream {
    public:
        explicit Recording(std::string* copy) : copy(copy) {}
        int Write(int32_t length, const char* data) override
        {
            copy->append(data, static_cast<size_t>(length));
            return CMemStream::Write(length, data);
        }

    private:
        std::string* copy;
    };
    for (const std::string_view piece : pieces) {
        buffer.Append(static_cast<int32_t>(piece.size()), piece.data());
        const CPOP3MessageReception::Result result = reception.Take(
            buffer, kMaxLine, kMaxMessage,
            [content](const std::string&) { return std::make_unique<Recording>(content); });
        out.step = result.step;
        if (result.step != CPOP3MessageReception::kMore)
            return out;
        // An incomplete message holds an incomplete line at most.
        Require(buffer.length <= static_cast<int32_t>(CDotStuffedReader::kDefaultPieceHold) + kMaxLine + 2);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    const POP3Status status = ReadPOP3Status(input);
    if (status.kind != POP3Status::kIncomplete) {
        Require(status.length >= 2 && status.length <= input.size());
        Require(status.text.size() + 2 <= status.length);
        Require(status.text.find("\r\n") == std::string_view::npos);
        Require(POP3AnnouncedSize(status.text) >= -1);
    }
    const std::string stamp = POP3APOPTimestamp(input);
    Require(stamp.empty() || (stamp.front() == '<' && stamp.back() == '>'));
    for (const std::string& line : POP3ListingLines(input))
        Require(!line.empty() && line.find("\r\n") == std::string::npos);
    const size_t end = FindPOP3ListingEnd(input, 0);
    Require(end == std::string_view::npos || (end >= 5 && end <= input.size()));

    const size_t first = data[0] % (input.size() + 1);
    const size_t second = first + data[1] % (input.size() - first + 1);
    const Received whole = Receive({input});
    const Received split = Receive({input.substr(0, first), input.substr(first, second - first), input.substr(second)});
    if (whole.step != CPOP3MessageReception::kTooLong && split.step != CPOP3MessageReception::kTooLong) {
        Require(whole.step == split.step);
        if (whole.step == CPOP3MessageReception::kComplete)
            Require(whole.content == split.content);
    }
    return 0;
}
