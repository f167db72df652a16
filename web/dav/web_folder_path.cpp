// Mapping request paths into a web folder.
#include "web/dav/web_folder_path.h"

#include "foundation/codecs/url_escape.h"
#include "platform/confined_file.h"
#include "web/dav/web_folder.h"

#include <strings.h>

bool MapPath(const CWebFolder& folder, std::string_view requestPath, WebFolderPath& out)
{
    out.relative.clear();
    out.local.clear();
    if (requestPath.starts_with("//"))
        requestPath.remove_prefix(1);
    const std::string& uri = folder.uri;
    // The length is tested first because requestPath need not end in a NUL, so the comparison must
    // not run past it.
    if (requestPath.size() < uri.size() || strncasecmp(requestPath.data(), uri.data(), uri.size()) != 0)
        return false;
    std::string rest(requestPath.substr(uri.size()));
    // Keeps "/filesystem" out of a folder at "/files", where the rest would be "ystem". Tested
    // before decoding, so an encoded '/' right after the URI does not count as a separator.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '\\' && !uri.empty() && uri.back() != '/')
        return false;
    // Decoded before splitting, so that "%2e%2e" and "%2F" are judged as ".." and '/'.
    rest.resize(static_cast<size_t>(URLDecodeN(static_cast<int32_t>(rest.size()), rest.data(), 0)));
    if (rest.find('\0') != std::string::npos)
        return false;
    std::string_view steps = rest;
    while (!steps.empty()) {
        const size_t end = steps.find_first_of("/\\");
        const std::string_view step = steps.substr(0, end);
        steps = end == std::string_view::npos ? std::string_view() : steps.substr(end + 1);
        if (step.empty() || step == ".")
            continue;
        if (!IsSingleFileName(step))
            return false;
        if (!out.relative.empty())
            out.relative += '/';
        out.relative += step;
    }
    // Set only once all steps have passed; after false, relative may hold some steps and must not
    // be used.
    out.local = folder.LocalPath();
    if (!out.relative.empty()) {
        if (out.local.empty() || out.local.back() != '/')
            out.local += '/';
        out.local += out.relative;
    }
    return true;
}
