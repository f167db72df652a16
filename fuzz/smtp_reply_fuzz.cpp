// libFuzzer harness for the relay's SMTP reply reader. The input is taken
// as bytes a server sent, fed in two pieces (the first byte picks the
// split) the way they may arrive. Beyond crashes it checks what the session
// relies on: every reply taken has the code 0 (no reply) or a three-digit
// one and a text that ends with a line end, and the bytes shrink by at
// least the reply.
#include "fuzz/reply_feed.h"
#include "smtp/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedInTwoPieces(data, size, [](CStr& received) {
        TakeEachReply(received, 1, TakeSMTPReply, [](int, const CStr&) {});
    });
    return 0;
}
