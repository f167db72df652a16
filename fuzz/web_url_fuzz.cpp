// libFuzzer harness for the split of web addresses (redirect targets and
// configured URLs). Beyond crashes it checks what callers rely on: every
// part is a view inside the text, in order, the port of a server URL is in
// range, and the request path begins with '/' and holds no blank or control
// byte.
#include "net/web_url.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool Inside(std::string_view part, std::string_view text)
{
    return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const WebURL url = SplitWebURL(text);
    for (std::string_view part : {url.hostText, url.host, url.portText, url.rest})
        Check(Inside(part, text));
    Check(url.host.size() <= url.hostText.size());
    Check(url.hostText.data() + url.hostText.size() == url.rest.data() || url.rest.empty());
    if (IsServerURL(url))
        Check(url.port >= 1 && url.port <= 65535 && !url.host.empty());
    const std::string path = WebRequestPath(url);
    Check(!path.empty() && path[0] == '/');
    for (const char c : path)
        Check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f);
    return 0;
}
