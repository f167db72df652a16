// The name a stored file is downloaded under, safe inside a quoted header
// parameter and on a line of its own.
#pragma once

#include <string>

// name with double quotes removed, ":" as "_", runs of blanks, CR, LF and
// TAB as one blank; ".zip" appended when contentType is
// "application/x-zip-compressed" and the name does not end with ".zip".
std::string AttachDownloadName(const std::string& name, const std::string& contentType);
