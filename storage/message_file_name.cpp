// Message file names.
#include "storage/message_file_name.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// FNV-1a over 64 bits: fixed by its definition, so a long id names the same
// file in every build.
uint64_t IdHash(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast a signed char above 127 would extend its sign into the high bits and
        // change the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string SafeFileId(std::string_view id, bool keepDots)
{
    static constexpr char kReplaced[] = ".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\- \r\n\t";
    std::string safe;
    safe.reserve(id.size());
    for (const char c : id) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // strchr also finds the terminating zero, so a zero byte must be dropped before that
        // search or it would become '_'.
        if (byte == 0)
            continue;
        if (byte > 127 || (std::strchr(kReplaced, c) && !(keepDots && c == '.')))
            safe += '_';
        else if (byte < 32)
            safe += '0';
        else
            safe += c;
    }
    // The suffix is '_' and 16 hex digits, so 183 bytes of the safe id stay. The hash covers the
    // raw id, so differences lost by replacement or cutting still count.
    if (safe.size() > kMaxFileIdLength) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "_%016llx",
                      static_cast<unsigned long long>(IdHash(id)));
        safe.resize(kMaxFileIdLength - std::strlen(hash));
        safe += hash;
    }
    return safe;
}

std::string MessageFileName(std::string_view prefix, std::string_view id, bool keepDots)
{
    // The prefix goes in unchanged; "msg" and "1.2" without keepDots give "msg_1_2.twml".
    std::string name(prefix);
    name += '_';
    name += SafeFileId(id, keepDots);
    name += ".twml";
    return name;
}
