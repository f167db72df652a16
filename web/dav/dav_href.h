// The hrefs of WebDAV answers: the configured public web URL's scheme and
// host (or nothing, for bare paths; never the request's Host header) and
// the resource's path with each step percent-encoded.
#pragma once

#include "foundation/text/binstr.h"

#include <string>
#include <string_view>

// "scheme://host[:port]" of webURL, or "" when it names no server.
std::string DavHrefBase(std::string_view webURL);
// Appends base, then each step of decodedPath (split at '/') as "/" and the
// step with every byte but letters, digits and "-._~" percent-encoded,
// then "/" for a collection. A path of no steps is "/".
void AppendDavHref(CStr& out, std::string_view base, std::string_view decodedPath, bool collection);
// A folder's URI and a decoded path below it ("" for the folder itself)
// as one decoded URL path.
std::string JoinDavPath(std::string_view uri, std::string_view relative);
