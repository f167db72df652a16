// Opening a contact file of any known kind, the format chosen by extension.
#pragma once

#include "users/contacts/contact_format.h"

#include <memory>
#include <string>

// Picks the format by the first three characters of the extension ("vcf",
// "wab", "csv", "dat"), reads the whole file and the format reads it. The
// format with its contacts goes to the caller (also on failure when one was
// chosen). kContactOk, or kContactNotFormat with error set to the path and
// ":Format error" (not this format, or an unknown extension) or ":Parse error".
int32_t OpenContactFile(const std::string& path, std::unique_ptr<CContactFormat>& format,
                        std::string& error);

// Reads one file through the format as the self-tests do (IsFormat by name,
// whole file, IsFormat with text, Read); the contacts read are dropped.
// kContactOk, or kContactNotFormat / the format's error.
int32_t ContactSelfTestFile(CContactFormat& format, const std::string& path);
// The self-test over a folder: every file in it through a new format of
// the kind (csv or vCard). Returns the number of files read without error,
// or kContactNoFolder when the folder cannot be listed.
int32_t ContactSelfTestFolder(bool csv, const std::string& folder);
