#include "foundation/codecs/iconv_text.h"

#include <cerrno>
#include <iconv.h>

namespace {

// A charset name as mail writes it: letters, digits and "-_.:", at most 40;
// nothing of iconv's own syntax ("//TRANSLIT") comes from outside.
bool IsCharsetName(const char* name)
{
    size_t length = 0;
    for (; name[length]; ++length) {
        const char c = name[length];
        if (length >= 40 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_' || c == '.' || c == ':'))
            return false;
    }
    return length > 0;
}

}  // namespace

bool IconvConvert(const char* from, const char* to, const char* data, int32_t length, CBinStr& out)
{
    out.Set(0, "");
    if (!from || !to || !IsCharsetName(from) || !IsCharsetName(to))
        return false;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char* in = const_cast<char*>(data);
    size_t inLeft = data && length > 0 ? static_cast<size_t>(length) : 0;
    char piece[4096];
    for (;;) {
        char* next = piece;
        size_t room = sizeof piece;
        const size_t done = inLeft > 0 ? iconv(cd, &in, &inLeft, &next, &room) : iconv(cd, nullptr, nullptr, &next, &room);
        const int error = errno;
        out.AppendRaw(static_cast<int32_t>(next - piece), piece);
        if (done != static_cast<size_t>(-1)) {
            if (inLeft == 0 && next == piece)
                break;
            continue;
        }
        if (error == E2BIG)
            continue;
        if (error == EILSEQ && inLeft > 0) {
            // Not valid here, or not held by the target: dropped.
            ++in;
            --inLeft;
            continue;
        }
        inLeft = 0;  // EINVAL: cut off by the end
    }
    iconv_close(cd);
    return true;
}
