// Which file of a web folder a request path names: the path's rest after
// the folder's URI, percent-decoded, split on both separators and checked
// step by step, so that no request path can lead out of the folder.
#pragma once

#include <string>
#include <string_view>

class CWebFolder;

// A request path inside a folder.
struct WebFolderPath {
    // The steps below the folder's directory joined with '/' (each a single
    // file name: no "", ".", ".." or NUL); empty for the folder itself.
    std::string relative;
    // The folder's directory, '/' and relative (the directory alone when
    // relative is empty).
    std::string local;
};

// Maps requestPath (as received: percent-encoded, '+' a plus sign; one of
// two leading '/' dropped) into folder: the folder's URI (compared without
// regard to case) must begin it, followed by '/', '\' or the end; the
// rest is decoded and split at '/' and '\', and empty and "." steps are
// dropped. false when the path does not begin with the folder's URI, a
// step is "..", the decoded text holds a NUL, or a step is longer than a
// file name may be: the path would leave the folder, or names nothing
// that can be in it.
bool MapPath(const CWebFolder& folder, std::string_view requestPath, WebFolderPath& out);
