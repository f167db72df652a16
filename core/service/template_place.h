// Where a template's files lie: the "my" copy of a template file, and the
// confined reading of the files a template includes or inlines, which stay
// below the template's own folder tree (webui/ and its mywebui/ copy).
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// A file's identity (device, inode), to tell the same file under two names.
using CTemplateFileId = std::pair<uint64_t, uint64_t>;

// The "my" copy of a template file name: "my" + fileName (a leading "./" or
// ".\" removed) when that starts with "webui" (any case); else "".
std::string CustomCopyPath(const std::string& fileName);

// Reads the file name (backslashes read as '/') that a template loaded from
// templatePath includes: name is taken relative to the template's folder and
// must stay below its top folder (the first step when that starts with
// "webui" or "mywebui", else the template's folder itself): no "..", no "."
// step, no absolute name and no link on the way. With custom the "my" copy
// of that folder is read first when it holds the file. true with the bytes
// in text (replaced) and the file's identity in *id (when given); false
// otherwise. shown gets the path the name stands for, for messages.
bool ReadBeside(const std::string& templatePath, bool custom, std::string_view name, CStr& text,
                std::string& shown, CTemplateFileId* id);
