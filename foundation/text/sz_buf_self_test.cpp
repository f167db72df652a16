/*
 * Takes one CSZBuf through hexadecimal appends, whole-text sets, an append and a formatted write,
 * comparing length and bytes after each stage. The stages share the string, so later ones also
 * show that old text is replaced.
 */
#include "foundation/text/sz_buf_self_test.h"

#include "foundation/text/sz_buf.h"
#include "foundation/foundation_result.h"

#include <cstring>
#include <initializer_list>

namespace {

bool Holds(const CSZBuf& s, const char* expected)
{
    return s.data && s.length == std::strlen(expected) && std::memcmp(s.data, expected, s.length) == 0;
}

}  // namespace

int TestSZBuf()
{
    CSZBuf s;
    for (uint32_t value : {0u, 0x1Fu, 0xABCDu, 0xFFFFFFFFu})
        s.AppendHex(value);
    // The expected text starts with 1F, so appending 0 must add no digit at all.
    bool ok = Holds(s, "1FABCDFFFFFFFF");
    s.SetSz("first text");
    ok = ok && Holds(s, "first text");
    s.SetSz("second");
    s.AppendSz(" text");
    ok = ok && Holds(s, "second text");
    s.Format("%c %s %ld %x", 'x', "string", 12345L, 0xbeefu);
    ok = ok && Holds(s, "x string 12345 beef");
    return ok ? kFoundationOk : kFoundationFailed;
}
