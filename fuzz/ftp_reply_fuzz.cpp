// libFuzzer harness for the FTP reply reader. The input is taken as bytes
// received on a control connection, fed in two pieces (the first byte picks
// the split) the way they may arrive. Beyond crashes it checks what the
// connection relies on: every reply taken has a three-digit code and a text
// that ends with a line end, the bytes shrink by at least the reply
// (lines without a code before it are dropped too), and a passive port
// read from a reply lies in 0..65535.
#include "fuzz/reply_feed.h"
#include "net/ftp_reply.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto checkPort = [](const char* text) {
        const int port = CFTPReply::PassivePort(text);
        Require(port >= 0 && port <= 65535);
    };
    FeedInTwoPieces(data, size, [&](CStr& received) {
        TakeEachReply(received, 4, CFTPReply::Take, [&](int, const CStr& text) { checkPort(text.data); });
    });
    if (size > 0)
        checkPort(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
    return 0;
}
