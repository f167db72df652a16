// libFuzzer harness for the SMTP reply grammar. The input is taken as bytes
// a server sent, fed in two pieces (the first byte picks the split) the way
// they may arrive. Beyond crashes it checks what the relay's session relies
// on: every reply taken has the code 0 (no reply) or a three-digit one and
// a text that ends with a line end, and the bytes shrink by at least the
// reply; the reply's first line reads as that code, with an enhanced
// status code and text from its own bytes.
#include "fuzz/reply_feed.h"
#include "smtp/smtp_reply.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedInTwoPieces(data, size, [](CStr& received) {
        TakeEachReply(received, 1, TakeSMTPReply, [](int code, const CStr& text) {
            const std::string_view bytes(text.data, static_cast<size_t>(text.length));
            const SMTPReplyLine line = ParseSMTPReplyLine(bytes.substr(0, bytes.find('\n')));
            Require(line.code == (code == 0 && line.code <= 0 ? line.code : code));
            Require(line.enhanced.size() <= 11 && line.enhanced.size() + line.text.size() <= bytes.size());
            Require(SMTPReplyClassOf(code) == kSMTPReplyNone || code / 100 == SMTPReplyClassOf(code));
        });
    });
    return 0;
}
