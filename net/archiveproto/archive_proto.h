// What the archive store and its client agree on: ports, the user of the
// data ports, index names, the actions of the index and query ports and the
// fixed upload delimiter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t kArchiveStorePort = 23021;  // administration protocol
inline constexpr int32_t kArchiveIndexPort = 23022;  // adds and statistics
inline constexpr int32_t kArchiveQueryPort = 23023;  // queries and fetches
inline constexpr const char* kArchiveDefaultHost = "127.0.0.1";
// The user whose password (the store's administrator password) a request
// from another machine to the index and query ports carries.
inline constexpr const char* kArchiveStoreUser = "Administrator";

// Files one local add may name.
inline constexpr int32_t kArchiveMaxAddFiles = 512;
// Bytes of one absolute path in a local add.
inline constexpr int32_t kArchiveMaxPathBytes = 4096;
// Bytes of a local add's body.
inline constexpr int32_t kArchiveMaxAddBody = 1 << 20;

// The furthest first row a query's batch may start at: the store pages no
// further.
inline constexpr int64_t kArchiveMaxBatchStart = 100000;

// The boundary of the old upload framing: each file follows a blank line
// and "---------HTTPBoundary"; the body carries no length.
inline constexpr std::string_view kArchiveOldBoundary = "-------HTTPBoundary";

// The indexes the store keeps.
enum ArchiveIndex : int {
    kArchiveIndexNone = -1,
    kArchiveIndexEml = 0,  // archived messages (.twml)
    kArchiveIndexXml = 1,  // attachment records (.xml)
};

// The index called name ("eml", "xml", exact), else kArchiveIndexNone.
int ArchiveIndexFromName(std::string_view name);
// "eml" or "xml"; "" for any other value.
const char* ArchiveIndexName(int index);

// The index an add action names: "add<index>", or "add" with the index
// given apart (indexParam, may be empty). kArchiveIndexNone when the action
// is no add or the index is unknown.
int ArchiveAddIndex(std::string_view action, std::string_view indexParam);

// A message's reference as both sides read it: 1 to 19 decimal digits whose
// value fits 63 bits. Anything else is refused before it names a request or
// a file.
bool ParseArchiveRef(std::string_view text, int64_t& ref);

// Appends ' name="value"' with the value (UTF-8) escaped for XML.
void AppendXmlAttribute(std::string& out, const char* name, std::string_view value);
