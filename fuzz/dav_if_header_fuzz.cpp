// libFuzzer harness for the WebDAV "If:" header reader. Beyond crashes it
// checks what the lock checks rely on: a refused value leaves no list, a
// read one has a condition in every list, a token is submitted only when
// some list names it unnegated, and a header with no list about a resource
// holds for it.
#include "fuzz/fuzz_check.h"
#include "web/dav/dav_if_header.h"

#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CDavIfHeader header;
    const bool parsed = header.Parse(text);
    Check(parsed == !header.Lists().empty());
    // Whether some list might be about the probe resource below.
    bool aboutProbe = false;
    for (const CDavIfHeader::List& list : header.Lists()) {
        Check(!list.conditions.empty());
        aboutProbe = aboutProbe || list.resource.empty() ||
                     list.resource.find("\x01probe") != std::string::npos;
        for (const CDavIfHeader::Condition& condition : list.conditions) {
            if (!condition.negated && !condition.entityTag)
                Check(header.Submits(condition.value));
        }
    }
    if (parsed && !aboutProbe)
        Check(header.HoldsFor("/\x01probe", {}, ""));
    return 0;
}
