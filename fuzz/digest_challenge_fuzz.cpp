// libFuzzer harness for the client's reading of a server's Digest challenge
// (a WWW-Authenticate value) and the answer made from it. Beyond crashes it
// checks what the request relies on: an answer is one header value (no line
// break or other control byte), begins with "Digest ", and counts its
// nonce up by one for each answer.
#include "net/http_digest_answer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string value(reinterpret_cast<const char*>(data), size);
    HTTPDigestChallenge challenge;
    if (!ReadDigestChallenge(value, challenge))
        return 0;
    for (uint32_t round = 1; round <= 2; ++round) {
        std::string answer = AnswerDigestChallenge(challenge, "Administrator", "pass word", "POST", "/?action=addeml");
        if (answer.empty())
            continue;
        if (answer.compare(0, 7, "Digest ") != 0 || challenge.count != round)
            std::abort();
        for (unsigned char c : answer)
            if (c < 0x20 || c == 0x7F)
                std::abort();
    }
    return 0;
}
