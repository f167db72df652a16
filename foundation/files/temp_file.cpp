/*
 * Builds names from the calling thread's id and a shared atomic counter, and claims one by
 * creating its file. The naming functions only form text; CreateTempFile passes such a name to
 * open() and steps on to the next while names are taken. The MakeTempFileName functions go through
 * it, close the descriptor and leave the empty file as the claim on the name. RemoveTempFiles
 * recognises these files by the text of their names alone, so a change to the format in
 * NextTempLeafName has to be made there too.
 */
#include "foundation/files/temp_file.h"

#include "foundation/text/binstr.h"
#include "foundation/files/disk_path.h"
#include "foundation/text/sz_buf.h"
#include "foundation/foundation_result.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Names taken by other files are skipped; after this many in a row the
// folder is taken to be unusable.
constexpr int kMaxAttempts = 10000;
constexpr mode_t kTempPermission = 0600;

// Process-wide: names made by all threads must differ; atomic.
std::atomic<uint32_t> tempCounter{0};

std::string SystemTempFolder()
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : folder.string();
}

}  // namespace

void TempFolderOf(const char* folder, CBinStr& out)
{
    std::string text = folder ? DiskPath(folder) : SystemTempFolder();
    if (text.empty() || text.back() != '/')
        text += '/';
    out.Set(static_cast<int32_t>(text.size()), text.data());
}

std::string NextTempLeafName()
{
    // If thread 0x1a2b makes the first name of the process, the result is qj1a2b00000001.tmp: the
    // id shifted up by 32 bits, and below it the counter's old value 0 plus 1. Relaxed order is
    // enough because only the distinctness of the numbers matters.
    uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(gettid())) << 32) |
                     (tempCounter.fetch_add(1, std::memory_order_relaxed) + 1);
    char name[40];
    int length = std::snprintf(name, sizeof(name), "qj%" PRIx64 ".tmp", value);
    return std::string(name, static_cast<size_t>(length));
}

void NextTempFileName(const char* folder, CBinStr& out)
{
    TempFolderOf(folder, out);
    const std::string name = NextTempLeafName();
    out.Append(static_cast<int32_t>(name.size()), name.data());
}

int CreateTempFile(const char* folder, CBinStr* path)
{
    CStr name;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        NextTempFileName(folder, name);
        if (!name.data)
            return kFoundationFailed;
        int descriptor = open(name.data, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kTempPermission);
        if (descriptor >= 0) {
            if (path)
                path->Set(name.length, name.data);
            return descriptor;
        }
        // Only a taken name is worth another try; a missing folder or denied access would defeat
        // the next name too.
        if (errno != EEXIST)
            return kFoundationFailed;
    }
    return kFoundationFailed;
}

char* MakeTempFileName(char* out, size_t outSize, const char* folder)
{
    if (!out || outSize == 0)
        return nullptr;
    out[0] = 0;
    CStr name;
    int descriptor = CreateTempFile(folder, &name);
    if (descriptor < 0)
        return nullptr;
    close(descriptor);
    // The length leaves out the terminator, so a path of 20 characters needs an outSize of at
    // least 21. A path that does not fit takes its file with it, since the caller would not learn
    // the name.
    if (static_cast<size_t>(name.length) >= outSize) {
        unlink(name.data);
        return nullptr;
    }
    std::memcpy(out, name.data, static_cast<size_t>(name.length) + 1);
    return out;
}

bool MakeTempFileNameStr(CBinStr& out, const char* folder)
{
    int descriptor = CreateTempFile(folder, &out);
    if (descriptor < 0) {
        out.Set(0, nullptr);
        return false;
    }
    close(descriptor);
    return true;
}

bool MakeTempFileNameStr(CSZBuf& out, const char* folder)
{
    CStr name;
    bool made = MakeTempFileNameStr(name, folder);
    out.Set(static_cast<uint32_t>(name.length), name.data);
    return made;
}

int RemoveTempFiles(const char* folder)
{
    CStr prefix;
    TempFolderOf(folder, prefix);
    std::error_code error;
    int removed = 0;
    for (std::filesystem::directory_iterator it(prefix.data, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // "qj1a.tmp" passes: its size is 8, and the first character from index 2 on that is no
        // lower-case hex digit is the point at index 4. A size above 6 demands at least one digit.
        bool ours = name.size() > 6 && name.compare(0, 2, "qj") == 0 &&
                    name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                    name.find_first_not_of("0123456789abcdef", 2) == name.size() - 4;
        std::error_code kind;
        if (ours && it->is_regular_file(kind) && std::filesystem::remove(it->path(), kind))
            ++removed;
    }
    return removed;
}
