// The names of message files in a store folder: "<prefix>_<id>.twml", with
// the id made safe as one file name.
#pragma once

#include <string>
#include <string_view>

// The longest id part a file name gets; a longer safe id keeps its first
// bytes and ends with a hash of the whole id, so it still names one file.
inline constexpr size_t kMaxFileIdLength = 200;

// id made safe as (part of) one file name, byte by byte: the full stop
// (unless keepDots), ? ! " ' ` $ ; : , ( ) { } [ ] < > % ^ * + = @ ~ # / |
// \ - blank CR LF TAB become '_'; bytes above 127 become '_'; bytes 1 to 31
// become '0'. The result never holds a separator and never climbs out of
// its folder.
std::string SafeFileId(std::string_view id, bool keepDots);

// "<prefix>_<safe id>.twml".
std::string MessageFileName(std::string_view prefix, std::string_view id, bool keepDots);
