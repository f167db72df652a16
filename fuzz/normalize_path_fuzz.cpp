// libFuzzer harness for path normalisation (the static files of the web
// interface are judged through it): a path is refused, unchanged, exactly
// when some ".." climbs above its start, counted step by step; an accepted
// path comes out with no empty, "." or ".." step and no backslash, keeps
// its leading separator, and normalises again to itself.
#include "foundation/text/sz_buf.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Whether a ".." of text has no step before it to take.
bool ClimbsOut(std::string_view text)
{
    int depth = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t cut = text.find_first_of("/\\", at);
        if (cut == std::string_view::npos)
            cut = text.size();
        const std::string_view step = text.substr(at, cut - at);
        at = cut + 1;
        if (step == "..") {
            if (depth == 0)
                return true;
            --depth;
        } else if (!step.empty() && step != ".") {
            ++depth;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    CSZBuf path(text.c_str());
    const bool accepted = path.NormalizePath();
    const std::string result(path.data ? path.data : "", path.length);
    Check(accepted == !ClimbsOut(text));
    if (!accepted) {
        Check(result == text);
        return 0;
    }
    Check(result.find('\\') == std::string::npos);
    Check(result.find("//") == std::string::npos);
    const bool rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
    Check(rooted == (!result.empty() && result[0] == '/'));
    std::string_view rest(result);
    while (!rest.empty()) {
        const size_t cut = rest.find('/');
        const std::string_view step = rest.substr(0, cut);
        Check(step != "." && step != "..");
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    CSZBuf again(result.c_str());
    Check(again.NormalizePath());
    Check(std::string(again.data ? again.data : "", again.length) == result);
    return 0;
}
