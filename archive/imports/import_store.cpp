// The private folder of an import source.
#include "archive/imports/import_store.h"

#include "archive/private_folder.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "storage/message_file_name.h"

#include <cstdint>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Keeps prepared messages as files in a private folder until they are moved on or removed. Open
// must come first, as it sets the folder and prefix from which the other methods build their
// paths. Write puts a message under a hidden temporary name before its final one, and Count and
// Files pass over hidden names, so they see finished messages only. No list is held in memory: the
// folder itself is the state.
constexpr char kTemporarySuffix[] = ".tmp";
// What a message file holds beside the message as read, at a guess.
constexpr int32_t kFileRoom = 1 << 16;

bool IsMessageFile(const fs::directory_entry& entry)
{
    std::error_code error;
    const std::string name = entry.path().filename().string();
    return entry.is_regular_file(error) && !name.empty() && name.front() != '.' && entry.path().extension() == ".twml";
}

}  // namespace

bool CImportStore::Open(const std::string& path, const std::string& filePrefix)
{
    folder = path;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    // PathOf joins folder and file name without a separator, so the "/" has to be here.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    prefix = filePrefix;
    if (!MakePrivateFolder(folder))
        return false;
    std::error_code error;
    // Clears temporary files left by a write that was cut short. It would also take one still
    // being written, so Open must not run while another store writes to the same folder.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 1 && name.front() == '.' && entry.path().extension() == kTemporarySuffix)
            fs::remove(entry.path(), error);
    }
    return true;
}

int32_t CImportStore::Count() const
{
    int32_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (IsMessageFile(entry))
            ++count;
    return count;
}

// The paths come in directory order, which is unspecified; a caller that needs an order has to
// sort them.
std::vector<std::string> CImportStore::Files() const
{
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (IsMessageFile(entry))
            paths.push_back(entry.path().string());
    return paths;
}

std::string CImportStore::PathOf(const std::string& name) const
{
    return folder + MessageFileName(prefix, name, false);
}

std::string CImportStore::Write(CEmail& email, const std::string& name)
{
    // The size test below keeps the sum within int32_t: 2147483647 - 65536 = 2147418111 is the
    // first size for which no room is made ahead.
    CMemStream bytes;
    // Room for the whole file at once (the message as read, with its header
    // and envelope beside it), so that a large message is not copied while
    // the buffer grows.
    if (email.source && email.source->GetSize() > 0 && email.source->GetSize() < INT32_MAX - kFileRoom)
        bytes.buffer.GrowFor(email.source->GetSize() + kFileRoom);
    email.SetContentWrite(1);
    if (email.WriteTo(&bytes, -1) == 0)
        return "";
    const std::string path = PathOf(name);
    // "a.twml" is written as ".a.twml.tmp". The leading dot hides it from IsMessageFile, and dot
    // and suffix together are what Open looks for when it clears leftovers, so the three must
    // agree.
    const std::string temporary = "." + fs::path(path).filename().string() + kTemporarySuffix;
    if (!WriteFileAtomic(path, std::string_view(bytes.buffer.data, static_cast<size_t>(bytes.buffer.length)), 0600,
                         kAtomicSyncData, temporary))
        return "";
    return path;
}

// A failure is not reported; a file already gone counts as removed.
void CImportStore::Remove(const std::string& path)
{
    std::error_code error;
    fs::remove(path, error);
}
