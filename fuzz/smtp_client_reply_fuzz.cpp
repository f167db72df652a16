// libFuzzer harness for the relay's SMTP reply reader. The input is taken
// as bytes a server sent, fed in two pieces (the first byte picks the
// split) the way they may arrive. Beyond crashes it checks what the session
// relies on: every reply taken has the code 0 (no reply) or a three-digit
// one and a text that ends with a line end, and the bytes shrink by at
// least the reply.
#include "smtp/relay/smtp_client_reply.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void TakeAll(CStr& received)
{
    int code = 0;
    CStr text;
    for (;;) {
        const int32_t before = received.length;
        if (!TakeSMTPReply(received, &code, text))
            break;
        if (code < 0 || code > 999 || (code != 0 && text.length < 4) || text.length < 1 ||
            text.data[text.length - 1] != '\n' || received.length > before - text.length)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = data[0] % (input.size() + 1);
    CStr received;
    received.Set(static_cast<int32_t>(split), input.data());
    TakeAll(received);
    received.Append(static_cast<int32_t>(input.size() - split), input.data() + split);
    TakeAll(received);
    return 0;
}
