/*
 * Reads the text tables of the four multibyte charsets into a pair of arrays, one for each
 * direction, and keeps them for the life of the process. GetFileTable maps the charset to a file
 * name, then under a lock looks in its cache and calls Load on a miss. Returned pointers stay
 * valid after the lock is released because a stored table is never replaced or removed.
 */
#include "foundation/codecs/file_table.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// A number written with "0x" in hexadecimal, else in decimal; -1 when it is
// not one or exceeds 0xFFFF.
long ParseTableNumber(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    // The base is given outright so that a leading zero does not mean octal: "0123" is 123.
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, base);
    if (end == text || value < 0 || value > 0xFFFF)
        return kFoundationNotFound;
    return value;
}

bool ValidTrail(int32_t charset, unsigned trail)
{
    if (charset == kCharsetGb2312)
        return trail > 0xA0;
    if (charset == kCharsetBig5)
        return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE);
    return true;
}

}  // namespace

CFileTable::CFileTable() : forward{}, reverse{}
{
}

bool CFileTable::Load(const char* path, int32_t charset)
{
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[128];
    while (std::fgets(line, sizeof line, file)) {
        const size_t n = std::strlen(line);
        // A last line without a newline is still accepted, which is what the feof test is for.
        if (n && line[n - 1] != '\n' && !std::feof(file)) {
            // Longer than a table line: skip the rest of it.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
            continue;
        }
        char* dash = std::strchr(line, '-');
        if (!dash || n > 100)
            continue;
        *dash = 0;
        const long code = ParseTableNumber(line);
        const long value = ParseTableNumber(dash + 1);
        if (code < 0 || value < 0)
            continue;
        // Later lines overwrite earlier ones, so when several codes share a value, reverse keeps
        // the last acceptable one. forward takes the value even where the trail byte bars the
        // reverse entry.
        forward[code] = static_cast<uint16_t>(value);
        if (value && (code < 0x100 || ValidTrail(charset, code & 0xFF)))
            reverse[value] = static_cast<uint16_t>(code);
    }
    std::fclose(file);
    // Done after the loop so that it overrides whatever the file gave.
    if (charset == kCharsetShiftJis)
        reverse[0x30FB] = 0x8145;
    return true;
}

const char* FileTableName(int32_t charset)
{
    switch (charset) {
    case kCharsetGb2312: return "chsimplified_ucs2.tbl";
    case kCharsetBig5: return "chtraditional_ucs2.tbl";
    case kCharsetKorean: return "korean_ucs2.tbl";
    case kCharsetShiftJis: return "shiftjis_ucs2.tbl";
    default: return nullptr;
    }
}

const CFileTable* GetFileTable(const char* folder, int32_t charset)
{
    // By folder, so that converters reading different folders never mix
    // their tables; the folders of one process are few.
    static std::mutex loading;
    static std::map<std::string, std::array<std::unique_ptr<CFileTable>, kCharsetCount>> tables;
    const char* name = FileTableName(charset);
    if (!name || !folder || !*folder)
        return nullptr;
    std::string path(folder);
    // Both spellings of a folder's separators then share one cache entry.
    std::replace(path.begin(), path.end(), '\\', '/');
    std::lock_guard<std::mutex> lock(loading);
    std::unique_ptr<CFileTable>& table = tables[path][charset];
    if (table)
        return table.get();
    // Filled apart from the cache, so a failed load leaves the slot empty. The two arrays take 256
    // KB, which belongs on the heap.
    auto loaded = std::make_unique<CFileTable>();
    if (!loaded->Load((path + "/" + name).c_str(), charset))
        return nullptr;
    table = std::move(loaded);
    return table.get();
}

bool IsLeadByte(int32_t charset, unsigned char byte)
{
    switch (charset) {
    case kCharsetGb2312:
    case kCharsetBig5: return byte > 0xA0 && byte != 0xFF;
    case kCharsetKorean: return byte > 0x80 && byte != 0xFF;
    // The gap from 0xA0 to 0xDF holds Shift_JIS's single-byte katakana.
    case kCharsetShiftJis: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    default: return false;
    }
}
