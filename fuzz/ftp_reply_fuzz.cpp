// libFuzzer harness for the FTP reply reader. The input is taken as bytes
// received on a control connection, fed in two pieces (the first byte picks
// the split) the way they may arrive. Beyond crashes it checks what the
// connection relies on: every reply taken has a three-digit code and a text
// that ends with a line end, the bytes shrink by at least the reply
// (lines without a code before it are dropped too), and a passive port
// read from a reply lies in 0..65535.
#include "net/ftp_reply.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void TakeAllFTPReplies(CStr& received)
{
    int code = 0;
    CStr text;
    for (;;) {
        int32_t before = received.length;
        if (!CFTPReply::Take(received, &code, text))
            break;
        if (code < 0 || code > 999 || text.length < 4 || text.data[text.length - 1] != '\n' ||
            received.length > before - text.length)
            std::abort();
        int port = CFTPReply::PassivePort(text.data);
        if (port < 0 || port > 65535)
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
    TakeAllFTPReplies(received);
    received.Append(static_cast<int32_t>(input.size() - split), input.data() + split);
    TakeAllFTPReplies(received);
    int port = CFTPReply::PassivePort(input.c_str());
    if (port < 0 || port > 65535)
        std::abort();
    return 0;
}
