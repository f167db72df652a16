// The name a stored file is downloaded under, safe inside a quoted header
// parameter and on a line of its own.
#pragma once

#include "foundation/text/binstr.h"

#include <string>
#include <string_view>

// name with double quotes removed, ":" as "_", runs of blanks, CR, LF and
// TAB as one blank; ".zip" appended when contentType is
// "application/x-zip-compressed" and the name does not end with ".zip".
std::string AttachDownloadName(const std::string& name, const std::string& contentType);

// name as UTF-8 that a header line and a file system take whole: each byte
// that begins no well-formed UTF-8 character becomes "_", control
// characters (C0, DEL, C1) are left out, every other character is kept.
std::string DownloadNameText(std::string_view name);

// Appends "Content-Disposition: attachment" ("inline" with shownInline),
// "; filename=\"...\"" with DownloadNameText of name less its double quotes
// and backslashes, "; filename*=UTF-8''" with DownloadNameText of name
// URL-encoded (RFC 6266, RFC 5987), and CR LF: both names valid UTF-8.
void AppendContentDisposition(std::string_view name, bool shownInline, CStr& out);
