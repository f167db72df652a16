/*
 * Builds the hrefs of WebDAV answers in two halves: DavHrefBase reduces the configured URL to its
 * scheme and host, and AppendDavHref puts that base before a path it encodes itself. The path,
 * which JoinDavPath can supply, must therefore still be decoded, or its "%" would be encoded
 * again.
 */
#include "web/dav/dav_href.h"

#include "net/web_url.h"

namespace {

bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string DavHrefBase(std::string_view webURL)
{
    const WebURL url = SplitWebURL(webURL);
    if ((url.scheme != kWebURLHttp && url.scheme != kWebURLHttps) || !IsServerURL(url))
        return std::string();
    return std::string(url.Secure() ? "https://" : "http://") + std::string(url.hostText);
}

void AppendDavHref(CStr& out, std::string_view base, std::string_view decodedPath, bool collection)
{
    static const char kHex[] = "0123456789ABCDEF";
    out.Append(static_cast<int32_t>(base.size()), base.data());
    bool wroteStep = false;
    while (!decodedPath.empty()) {
        const size_t end = decodedPath.find('/');
        const std::string_view step = decodedPath.substr(0, end);
        decodedPath = end == std::string_view::npos ? std::string_view() : decodedPath.substr(end + 1);
        // Doubled, leading and trailing slashes leave empty steps, which are dropped: "//a/" is
        // written as "/a".
        if (step.empty())
            continue;
        out.AppendChar('/');
        for (const char c : step) {
            const auto byte = static_cast<unsigned char>(c);
            if (IsUnreserved(byte)) {
                out.AppendChar(c);
            } else {
                out.AppendChar('%');
                // The unsigned byte keeps both indexes within 0 to 15: 0xC3 gives "%C3".
                out.AppendChar(kHex[byte >> 4]);
                out.AppendChar(kHex[byte & 15]);
            }
        }
        wroteStep = true;
    }
    // One test serves both cases, so the root is a single "/" even as a collection.
    if (!wroteStep || collection)
        out.AppendChar('/');
}

std::string JoinDavPath(std::string_view uri, std::string_view relative)
{
    std::string path(uri);
    if (!relative.empty()) {
        if (path.empty() || path.back() != '/')
            path += '/';
        path += relative;
    }
    return path;
}
