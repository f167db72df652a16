// libFuzzer harness for HTML neutralising. The first byte picks the flags;
// the rest is the HTML. Neutralised HTML must come through a second pass
// unchanged (link targets aside, which every pass marks again): whatever
// the first pass left is something the neutraliser itself reads as inert.
#include "message/html_neutraliser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int flags = data[0] & 15;
    std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);
    CStr once;
    NeutraliseHTML(html, flags, once);
    CStr twice;
    const int again = NeutraliseHTML(std::string_view(once.data ? once.data : "", static_cast<size_t>(once.length)),
                                     flags & ~kSafeLinks, twice);
    if (again != 0)
        std::abort();
    return 0;
}
