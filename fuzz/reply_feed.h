// What the harnesses of reply readers share: fuzz input fed as received
// bytes in two arrivals (the first byte picks the split), and the checks
// every reader of coded replies must pass on each reply it takes.
#pragma once

#include "foundation/text/binstr.h"
#include "fuzz/fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Takes replies from received with take(received, &code, text) until it
// finds none. Each must have a code in 0..999, a text of at least minText
// bytes (four with a code other than 0) that ends with a line end, and
// leave received shorter by at least the text; check(code, text) then
// looks at the reply further.
template <class Take, class CheckReply>
void TakeEachReply(CStr& received, int32_t minText, Take take, CheckReply check)
{
    int code = 0;
    CStr text;
    for (;;) {
        const int32_t before = received.length;
        if (!take(received, &code, text))
            break;
        Require(code >= 0 && code <= 999);
        Require(text.length >= minText && (code == 0 || text.length >= 4));
        Require(text.data[text.length - 1] == '\n');
        Require(received.length <= before - text.length);
        check(code, text);
    }
}

// The input after its first byte, received in two pieces split where the
// first byte says; takeAll(received) runs after each arrival.
template <class TakeAll>
void FeedInTwoPieces(const uint8_t* data, size_t size, TakeAll takeAll)
{
    if (size == 0)
        return;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = data[0] % (input.size() + 1);
    CStr received;
    received.Set(static_cast<int32_t>(split), input.data());
    takeAll(received);
    received.Append(static_cast<int32_t>(input.size() - split), input.data() + split);
    takeAll(received);
}
