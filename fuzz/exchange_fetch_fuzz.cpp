// libFuzzer harness for taking a message out of an Exchange store stream.
// The first byte chooses how many bytes each read hands out (1 to 256, or
// a whole block for 0); the rest is the stream. Whatever the stream, the
// output is never longer than it; a message that is neither a journal
// report nor the welcome message comes out whole; a report's envelope
// fields are one line each.
#include "archive/exchange/exchange_journal_fetch.h"
#include "foundation/files/mem_stream.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <cctype>

namespace {

// Whether the first block holds what, without regard to case (zero bytes
// are bytes like any other).
bool Holds(const std::string& text, const std::string& what)
{
    const std::string block = text.substr(0, kExchangeReadBlock);
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(block.begin(), block.end(), what.begin(), what.end(), same) != block.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = data[0] ? data[0] : kExchangeReadBlock;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t offset = 0;
    ExchangeStreamReader read = [&](char* buffer, int room) -> int {
        size_t count = std::min({static_cast<size_t>(room), step, text.size() - offset});
        std::copy_n(text.data() + offset, count, buffer);
        offset += count;
        return static_cast<int>(count);
    };
    CMemStream out;
    JournalEnvelope envelope;
    const int result = FetchExchangeMessage(read, out, &envelope, nullptr);
    const std::string written = out.buffer.data ? std::string(out.buffer.data, out.buffer.length) : std::string();
    Check(written.size() <= text.size());
    const bool report = Holds(text, "Content-Identifer: ExJournalReport") &&
                        Holds(text, "Content-Type: multipart/mixed;");
    const bool welcome = Holds(text, "Subject: Welcome to Microsoft Office Outlook 2003") &&
                         Holds(text, "From: \"Microsoft Office Outlook 2003 Team\"") &&
                         Holds(text, "To: \"New Outlook User\" <>");
    if (!report && !welcome)
        Check(result == 0 && written == text);
    if (result == 0 && report && !welcome) {
        Check(envelope.sender.find_first_of("\r\n") == std::string::npos);
        Check(envelope.messageId.find_first_of("\r\n") == std::string::npos);
        Check(text.find(written) != std::string::npos);
    }
    return 0;
}
