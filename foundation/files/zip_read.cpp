// Reading and extracting entries.
#include "foundation/files/zip_archive.h"

#include "foundation/files/file_handle.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/foundation_result.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kReadPiece = 8192;
// Names are handed out in buffers of at least this size.
constexpr size_t kNameBuffer = 260;

// The current entry's information and its whole name.
bool CurrentEntry(unzFile reader, unz_file_info64* info, std::string* name)
{
    if (unzGetCurrentFileInfo64(reader, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    std::string buffer(info->size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(reader, info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    buffer.resize(std::strlen(buffer.c_str()));
    *name = buffer;
    return true;
}

// A name that would leave the target folder: absolute, on a drive, or with a
// ".." segment. Separators are '/' by now.
bool LeavesFolder(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return true;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Copies the open entry into file, stopping once more than limit bytes came;
// the number of bytes written, or -1 when reading or writing failed.
int64_t CopyEntry(unzFile reader, FILE* file, int64_t limit)
{
    char piece[kReadPiece];
    int64_t count = 0;
    for (;;) {
        const int got = unzReadCurrentFile(reader, piece, sizeof piece);
        if (got < 0)
            return kFoundationFailed;
        if (got == 0)
            return count;
        if (std::fwrite(piece, 1, got, file) != static_cast<size_t>(got))
            return kFoundationFailed;
        count += got;
        // Tested after the write, so the file can exceed limit by up to one piece. With a limit of
        // 10,000 and full reads, the second piece brings count to 16,384 and ends the copy; the
        // caller recognises the excess by the count.
        if (count > limit)
            return count;
    }
}

}  // namespace

int CZipArchive::MoveToEntry(int first)
{
    if (!reader)
        return kZipNotOpen;
    return (first ? unzGoToFirstFile(reader) : unzGoToNextFile(reader)) == UNZ_OK ? kZipOk : kZipNoEntry;
}

int CZipArchive::ReadFirst(CStr* data, char** name)
{
    const int result = MoveToEntry(1);
    return result == kZipOk ? ReadCurrent(data, name) : result;
}

int CZipArchive::ReadNext(CStr* data, char** name)
{
    const int result = MoveToEntry(0);
    return result == kZipOk ? ReadCurrent(data, name) : result;
}

int CZipArchive::ReadCurrent(CStr* data, char** name)
{
    unz_file_info64 info {};
    std::string entryName;
    if (!CurrentEntry(reader, &info, &entryName))
        return kZipEntryFailed;
    // The name is handed out before the data is looked at, so the caller has a buffer to free even
    // when a later step returns an error. It is null when the allocation failed.
    if (name) {
        *name = static_cast<char*>(std::calloc(std::max(kNameBuffer, entryName.size() + 1), 1));
        if (*name)
            std::memcpy(*name, entryName.data(), entryName.size());
    }
    if (!data)
        return kZipOk;
    // Keeps the total within the signed 32-bit length of a CStr, however high entryLimit was set.
    const int64_t limit = std::min<int64_t>(entryLimit, INT32_MAX - 16);
    if (static_cast<int64_t>(info.uncompressed_size) > limit)
        return kZipShort;
    if (unzOpenCurrentFile(reader) != UNZ_OK)
        return kZipEntryFailed;
    data->Set(0, nullptr);
    char piece[kReadPiece];
    int result = kZipOk;
    for (;;) {
        const int got = unzReadCurrentFile(reader, piece, sizeof piece);
        if (got == 0)
            break;
        const int32_t before = data->length;
        // The size declared in the archive may be false, so the bytes that really arrive are
        // counted against the limit as well. The sum is formed in 64 bits to avoid overflow, and
        // an append that does not return the expected new length ends the read.
        if (got < 0 || before + static_cast<int64_t>(got) > limit || data->AppendRaw(got, piece) != before + got) {
            result = kZipShort;
            break;
        }
    }
    // minizip reports a checksum mismatch only on closing, once everything has been read, so data
    // that came through without error can still be rejected here.
    if (unzCloseCurrentFile(reader) != UNZ_OK && result == kZipOk)
        result = kZipShort;
    if (result != kZipOk) {
        data->Set(0, nullptr);
        return result;
    }
    return data->length == 0 ? kZipNoEntry : kZipOk;
}

int CZipArchive::ExtractFirst(const char* folder, const char* name, int overwrite)
{
    const int result = MoveToEntry(1);
    // A new run starts with the full total allowance; ExtractNext leaves the count alone and so
    // goes on adding to it.
    extracted = 0;
    return result == kZipOk ? ExtractCurrent(folder, name, overwrite) : result;
}

int CZipArchive::ExtractNext(const char* folder, const char* name, int overwrite)
{
    const int result = MoveToEntry(0);
    return result == kZipOk ? ExtractCurrent(folder, name, overwrite) : result;
}

int CZipArchive::ExtractAll(const char* folder)
{
    if (!reader)
        return kZipNotOpen;
    int result = ExtractFirst(folder, nullptr, 1);
    while (result == kZipOk)
        result = ExtractNext(folder, nullptr, 1);
    // ExtractCurrent does not return kZipNoEntry itself, so that code means MoveToEntry found no
    // further entry and no extraction failure is hidden.
    return result == kZipNoEntry ? kZipOk : result;
}

int CZipArchive::ExtractCurrent(const char* folder, const char* name, int overwrite)
{
    unz_file_info64 info {};
    std::string entryName;
    if (!CurrentEntry(reader, &info, &entryName))
        return kZipEntryFailed;
    std::string relative = name ? name : entryName;
    // Has to come before the check, which knows only '/' as separator: "..\x" would otherwise pass
    // as one harmless segment. A name given by the caller goes through the same test.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (LeavesFolder(relative))
        return kZipRefused;
    std::string target = folder && *folder ? folder : "./";
    std::replace(target.begin(), target.end(), '\\', '/');
    if (target.back() != '/')
        target += '/';
    target += relative;

    const int64_t size = static_cast<int64_t>(info.uncompressed_size);
    // Comparing with the remainder avoids a sum that could overflow. With a total of 1,024 MB and
    // 900 MB already extracted, 124 MB remain, and an entry of 200 MB is turned away before
    // anything is created.
    if (size > entryLimit || size > totalLimit - extracted)
        return kZipShort;
    // The entry's folder, or the folder a folder entry names.
    const std::string folderPart = target.substr(0, target.rfind('/') + 1);
    if (!FileReadable(folderPart.c_str()))
        CreateDirectoryTree(folderPart.c_str(), 0700);
    if (target.back() == '/')
        return kZipOk;
    if (!overwrite && FileExists(target.c_str()))
        return kZipTargetExists;
    // The entry is opened before the target, so an entry that cannot be opened does not truncate
    // an existing file.
    if (unzOpenCurrentFile(reader) != UNZ_OK)
        return kZipEntryFailed;
    CFileHandle file;
    if (!file.OpenIndex(target.c_str(), kOpenWriteTruncate)) {
        unzCloseCurrentFile(reader);
        return kZipRefused;
    }
    // The declared size is the limit, so an entry that inflates beyond it is stopped soon after
    // and fails the comparison below.
    const int64_t count = CopyEntry(reader, file.stream, size);
    const bool intact = unzCloseCurrentFile(reader) == UNZ_OK;
    // Closed explicitly because buffered bytes may be written only now, and a full disk would show
    // up here.
    const bool closed = file.Close();
    // Bytes of a failed entry count towards the run's total too; -1 from CopyEntry counts as 0.
    extracted += std::max<int64_t>(count, 0);
    if (count == size && intact && closed)
        return kZipOk;
    // A damaged or short entry leaves no partial file behind.
    RemoveFileIfExists(target.c_str());
    return kZipShort;
}
