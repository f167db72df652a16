/*
 * Keeps a local file in step with a URL: Check asks with If-Modified-Since, proves a 200 body
 * through Verify, and Replace then writes the cache copy, swaps the local file and raises the two
 * flags that the owner polls. Check does nothing until both paths are set. The request and the
 * cache write run outside the lock, which is held for the swap of the local file, for ReadData and
 * for the flags.
 */
#include "net/http_cached_file.h"

#include "core/service/component.h"
#include "core/logs/log.h"
#include "foundation/codecs/checksum.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int32_t kTrailerLength = 9;  // "CRC0x" or "CRC1x" and four hexadecimal digits

const char* PathOf(const CStdFile& file)
{
    return file.GetPath() ? file.GetPath() : "";
}

// The folder part of path (up to its last separator); empty when none.
std::string FolderOf(const char* path)
{
    std::string text = path ? path : "";
    size_t end = text.find_last_of("/\\");
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// Reads exactly four digits of either case, the high digit first, so "01aF" gives 0x01AF. Four
// characters must be readable at text.
bool ParseHex4(const char* text, uint32_t* value)
{
    *value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            return false;
        *value = *value << 4 | digit;
    }
    return true;
}

// Writes text to path through a file beside it, so that path is never seen
// half written.
bool WriteWhole(const std::string& path, const CStr& text)
{
    std::string part = path + ".part";
    CStdFile file;
    if (!file.Open(part.c_str(), kOpenWriteTruncate))
        return false;
    // A failed Close counts as a failed write. On any failure the part file is removed and path
    // keeps its former content.
    bool written = file.Write(text.length, text.data, 1) && file.Close();
    if (!written || !MoveFileReplace(part.c_str(), path.c_str())) {
        RemoveFileIfExists(part.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool CheckAndCutTrailer(CStr& text)
{
    if (text.length < kTrailerLength)
        return false;
    const char* trailer = text.data + text.length - kTrailerLength;
    uint32_t value = 0;
    if (!ParseHex4(trailer + 5, &value))
        return false;
    // The sum covers everything before the last nine bytes: of 109 bytes the first 100 are summed,
    // the tag starts at 100 and the digits at 105. Either sum is reduced to 16 bits because the
    // trailer has room for four digits only.
    int32_t length = text.length - kTrailerLength;
    uint32_t sum;
    if (std::memcmp(trailer, "CRC0x", 5) == 0)
        sum = Crc16(length, text.data) & 0xFFFF;
    else if (std::memcmp(trailer, "CRC1x", 5) == 0)
        sum = Crc32(length, text.data) & 0xFFFF;
    else
        return false;
    if (sum != value)
        return false;
    text.length = length;
    // The terminator overwrites the first byte of the trailer, so the text is shortened in place.
    text.data[length] = 0;
    return true;
}

CHTTPCachedFile::CHTTPCachedFile() : client(std::make_unique<CHTTPClient>(1, nullptr)) {}

int CHTTPCachedFile::Configure(CServiceAppComponent* newOwner, const char* localPath,
                               const char* cachePath, const char* host, int port, const char* urlPath,
                               int newPeriod, int isCompressed, int hasChecksum)
{
    owner = newOwner;
    localFile.SetPath(localPath);
    cacheFile.SetPath(cachePath);
    std::string folder = FolderOf(cachePath);
    struct stat info {};
    if (!folder.empty() && stat(folder.c_str(), &info) != 0)
        CreateDirectoryTree(folder.c_str(), 0700);
    client->endpoint.Set(host, port, 0);
    // Port 80 is left out as the default of plain HTTP, while port 8080 on host "h" gives
    // "h:8080".
    std::string hostHeader = std::string(host ? host : "") + (port == 80 ? "" : ":" + std::to_string(port));
    client->request.SetHTTPHeaderSz("Host", hostHeader.c_str());
    client->request.SetPath(urlPath && *urlPath ? urlPath : "/");
    period = newPeriod;
    compressed = isCompressed;
    checksum = hasChecksum;
    return 0;
}

int CHTTPCachedFile::ConfigureURL(CServiceAppComponent* newOwner, const char* localPath,
                                  const char* cachePath, const char* url, int newPeriod,
                                  int isCompressed, int hasChecksum)
{
    // The empty host, port 80 and "/" only fill the places; SetURL must come after this call, or
    // they would overwrite what it set.
    Configure(newOwner, localPath, cachePath, "", 80, "/", newPeriod, isCompressed, hasChecksum);
    client->SetURL(url);
    return 0;
}

void CHTTPCachedFile::SetProxy(int type, const char* host, int port, const char* user,
                               const char* password)
{
    proxyType = type;
    proxyHost = host ? host : "";
    proxyPort = port;
    proxyUser = user ? user : "";
    proxyPassword = password ? password : "";
}

int CHTTPCachedFile::HasUpdate()
{
    std::lock_guard<std::mutex> guard(lock);
    return updated;
}

CStdFile* CHTTPCachedFile::TakeFile()
{
    std::lock_guard<std::mutex> guard(lock);
    // Only updated is cleared here; pending stays up until ReadData or TestAndClearPending.
    updated = 0;
    return &localFile;
}

std::unique_ptr<CStr> CHTTPCachedFile::ReadData()
{
    std::lock_guard<std::mutex> guard(lock);
    // The flag drops under the same lock as the read, so a replacement that follows raises it
    // again and is not lost. It drops even when the read fails.
    pending = 0;
    std::unique_ptr<CStr> data(localFile.ReadAll());
    localFile.Close();
    return data;
}

int CHTTPCachedFile::TestAndClearPending()
{
    std::lock_guard<std::mutex> guard(lock);
    int was = pending;
    pending = 0;
    return was;
}

bool CHTTPCachedFile::Verify(CStr& body) const
{
    // Every file must prove itself by its trailer, whatever its options say.
    if (!CheckAndCutTrailer(body))
        return false;
    if (!compressed)
        return true;
    CCompressedStr packed;
    // The bytes move into the packed string and back whether or not they unpack, so that Check
    // still has a body to keep aside after a failure.
    packed.MoveFrom(body);
    bool unpacked = packed.Decompress(0, nullptr) == 0;
    body.MoveFrom(packed);
    return unpacked;
}

bool CHTTPCachedFile::Replace(const CStr& body)
{
    std::string cachePath = PathOf(cacheFile);
    std::string localPath = PathOf(localFile);
    // The cache is written first. If the copy to the local path then fails, the local file keeps
    // its older time, and Check goes on asking from that time.
    if (!WriteWhole(cachePath, body))
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A handle left open would go on reading the old file after the move has put a new one
        // under its name.
        localFile.Close();
        std::string part = localPath + ".part";
        bool copied = CopyFileWithOptions(cachePath.c_str(), part.c_str(), 1, 1, 1, 0700) &&
                      MoveFileReplace(part.c_str(), localPath.c_str());
        if (!copied) {
            RemoveFileIfExists(part.c_str());
            return false;
        }
        pending = 1;
        updated = 1;
    }
    // The owner is told after the lock is released, since the mutex is not recursive and a call
    // back into HasUpdate or ReadData would otherwise hang.
    if (owner)
        owner->SetDataUpdated(1);
    return true;
}

void CHTTPCachedFile::LogResult(int status, bool ok)
{
    if (!log)
        return;
    const char* path = PathOf(localFile);
    if (!ok) {
        // The detailed lines need a level above kLogFull and the message type switched on.
        // Otherwise, apart from this checksum failure, only a 200 is logged.
        log->Printf(kLogMessage, kLogFull, "File %s from Internet Update failed checksum, not updated",
                    path);
    } else if (log->GetLevel() > kLogFull && (log->GetTypeMask() >> kLogMessage & 1)) {
        if (status == 200)
            log->Printf(kLogMessage, kLogDebug, "Updating file %s:Success", path);
        else if (status == 304)
            log->Printf(kLogMessage, kLogDebug, "Updating file %s:Not Modified", path);
        else
            log->Printf(kLogMessage, kLogDebug, "Updating file %s:Error (%ld)", path, static_cast<long>(status));
    } else if (status == 200) {
        log->Printf(kLogMessage, kLogFull, "Updated file %s from Internet Update", path);
    }
}

int CHTTPCachedFile::Check()
{
    if (!cacheFile.GetPath() || !*cacheFile.GetPath() || !localFile.GetPath() || !*localFile.GetPath())
        return kCacheChecked;
    if (proxyType != -1 && proxyType != 0)
        client->SetProxy(proxyType, proxyHost.c_str(), proxyPort, proxyUser.c_str(),
                         proxyPassword.c_str());
    int64_t cacheTime = GetFileModifiedTime(PathOf(cacheFile));
    int64_t localTime = GetFileModifiedTime(PathOf(localFile));
    // The older of the two times counts, and a missing file gives 0, which asks without a
    // condition. With times 10000 and 12000, since is 10000 and the header is built from 10000 -
    // 3605 = 6395.
    int64_t since = cacheTime > 0 && localTime > 0 ? std::min(cacheTime, localTime) : 0;
    if (since != 0)
        client->SetIfModifiedSince(since - kModifiedSlack);
    else
        client->request.RemoveHeader("If-Modified-Since");
    CStr* header = nullptr;
    CStr* body = nullptr;
    int status = client->Request(&header, &body, 60, 60);
    std::unique_ptr<CStr> headerText(header);
    std::unique_ptr<CStr> bodyText(body);
    time_t now = clock();
    // The time is recorded for failed requests as well.
    lastCheck = now;
    // A file written within the last minute is not replaced.
    if (now - since < kRecentSeconds)
        status = 304;
    bool ok = true;
    if (status == 200 && bodyText && bodyText->length > 0) {
        // Verify changes the body in place: Replace stores it without its trailer and unpacked,
        // while a refused body is saved as far as Verify got with it.
        ok = Verify(*bodyText);
        if (!ok)
            WriteWhole(std::string(PathOf(cacheFile)) + kFailedSuffix, *bodyText);
        else
            Replace(*bodyText);
    }
    LogResult(status, ok);
    // A body that failed its check still counts as checked, because only the status decides here.
    return status == 200 || status == 304 ? kCacheChecked : kCacheRequestFailed;
}

int64_t CHTTPCachedFile::GetMemorySize() const
{
    return static_cast<int64_t>(sizeof *this + sizeof(CHTTPClient) + std::strlen(PathOf(localFile)) +
                                std::strlen(PathOf(cacheFile))) +
           client->request.path.length;
}
