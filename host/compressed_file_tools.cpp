// The compressed-file tools of the command line: whole files read, changed
// in memory and written back in one replacement, so a failure leaves the
// file as it was.
#include "host/command_tools.h"

#include "foundation/codecs/checksum.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_replace.h"
#include "foundation/text/verb_table.h"
#include "host/host_result.h"

#include <memory>

namespace {

// The file's bytes into text; false when it is missing or unreadable.
bool ReadWhole(const char* path, CCompressedStr& text)
{
    // Tools pass their path on unchecked, so a missing argument ends here as a plain failure.
    if (!path || !*path || !FileExists(path))
        return false;
    std::unique_ptr<CStr> data(ReadFileData(path, nullptr, nullptr));
    if (!data)
        return false;
    text.Set(data->length, data->data);
    return true;
}

int WriteWhole(const char* path, const CStr& text)
{
    // Only a write of the full length counts; a smaller or negative result is a failure.
    return WriteFileReplace(path, text.length, text.data) == text.length ? kServiceOk : kServiceFailed;
}

}  // namespace

int CompressFileTool(const char* path, const char* checksumOption)
{
    CCompressedStr text;
    if (!ReadWhole(path, text))
        return kServiceFailed;
    // An already compressed file skips Compress but still gets the checksum step and the write.
    if (!text.IsCompressed() && text.Compress(1, -1, 0, nullptr) != 0)
        return kServiceFailed;
    struct ChecksumOption {
        const char* name;
        VerbMatch match;
        char kind;  // the digit after "CRC" in the appended text
        uint32_t (*sum)(int32_t length, const void* data);
    };
    static const ChecksumOption kChecksums[] = {
        {"-checksum", VerbMatch::WholeWithCase, '0', Crc16},
        {"-crc", VerbMatch::WholeWithCase, '1', Crc32},
    };
    // The sum is computed before the append, so it does not cover its own trailer. A CRC-16 of
    // 0x1a2b appends "CRC0x1a2b"; four digits are a minimum, so a CRC-32 of 0x12345678 appends all
    // eight.
    if (const ChecksumOption* checksum = FindVerb(kChecksums, checksumOption))
        text.AppendFormat("CRC%cx%04x", checksum->kind, checksum->sum(text.length, text.data));
    return WriteWhole(path, text);
}

int DecompressFileTool(const char* path)
{
    CCompressedStr text;
    if (!ReadWhole(path, text) || text.Decompress(0, nullptr) != 0)
        return kServiceFailed;
    return WriteWhole(path, text);
}

int AppendToCompressedTool(const char* path, const char* line)
{
    CCompressedStr text;
    if (!line || !ReadWhole(path, text) || text.Decompress(0, nullptr) != 0)
        return kServiceFailed;
    // The line can only be added to the expanded text, hence the expand, append, compress order.
    text.AppendSz(line);
    text.AppendSz("\r\n");
    if (text.Compress(1, -1, 0, nullptr) != 0)
        return kServiceFailed;
    return WriteWhole(path, text);
}

int DiskUsageText(const char* folder, std::string& out)
{
    int64_t total = 0;
    int64_t used = 0;
    int64_t available = 0;
    // Null and empty both mean the current folder. On failure out is left untouched.
    if (!GetDiskSpaceKB(folder && *folder ? folder : ".", &total, &used, &available))
        return kServiceFailed;
    char line[160];
    // The last field repeats the available figure as a double: 2048 KB prints as "2048
    // 2048.000000".
    snprintf(line, sizeof line, "Disk Usage: %lld %lld %lld %f\n", static_cast<long long>(total),
             static_cast<long long>(used), static_cast<long long>(available), static_cast<double>(available));
    out = line;
    return 0;
}
