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

// Appends "Content-Disposition: attachment" ("inline" with shownInline),
// "; filename=\"...\"" with name in which double quotes, backslashes and
// control bytes are left out, "; filename*=UTF-8''" with name URL-encoded
// (RFC 6266), and CR LF.
void AppendContentDisposition(std::string_view name, bool shownInline, CStr& out);
