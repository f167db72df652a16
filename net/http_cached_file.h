// A data file that is kept fresh from a URL: the local file its owner reads,
// a cached copy beside it, and the blocking HTTP client that asks for the
// URL with If-Modified-Since. A downloaded body replaces the local file only
// when its integrity is proven: it must end in a checksum trailer ("CRC0x"
// and four hexadecimal digits of the CRC-16, or "CRC1x" and the low 16 bits
// of the CRC-32, in hexadecimal) that matches, and a compressed body must
// unpack. Anything else is kept aside in "<cache path>.chkfail" and the
// local file stays as it was.
//
// The updater thread runs Check; the owner's configuration (main loop)
// calls HasUpdate, ReadData and TakeFile. The lock guards the two flags and
// the replacement of the local file.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "foundation/files/std_file.h"
#include "net/http_client.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CLog;
class CServiceAppComponent;

// Results of CHTTPCachedFile::Check.
enum CachedFileResult : int {
    kCacheChecked = 0,   // asked (replaced, not modified, or refused as doubtful)
    kCacheRequestFailed = -1,
};

class CHTTPCachedFile {
public:
    static constexpr int kDefaultPeriod = 3600;
    static constexpr int kRecentSeconds = 60;      // a file this new is never replaced
    static constexpr int kModifiedSlack = 3605;    // subtracted from If-Modified-Since
    static constexpr const char* kFailedSuffix = ".chkfail";

    CServiceAppComponent* owner = nullptr;  // told about updates; not owned
    CStdFile localFile;
    CStdFile cacheFile;
    std::unique_ptr<CHTTPClient> client;
    int period = kDefaultPeriod;  // seconds between checks
    time_t lastCheck = 0;         // 0: never
    int compressed = 0;           // the body is a compressed string
    int checksum = 0;             // the body ends in a checksum trailer
    CLog* log = nullptr;          // the owner's log; not owned
    int proxyType = -1;           // -1 or 0: the client's proxy stays as it is
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    ClockSource clock = SystemSeconds;

    CHTTPCachedFile();
    CHTTPCachedFile(const CHTTPCachedFile&) = delete;
    CHTTPCachedFile& operator=(const CHTTPCachedFile&) = delete;
    virtual ~CHTTPCachedFile() = default;

    // Owner, both paths (the cache path's folder made, mode 0700, when
    // missing), the endpoint (host, port, plain HTTP) and path of the URL,
    // the period and the options; 0.
    int Configure(CServiceAppComponent* newOwner, const char* localPath, const char* cachePath,
                  const char* host, int port, const char* urlPath, int newPeriod, int isCompressed,
                  int hasChecksum);
    // The same with a whole URL ("https://" for TLS).
    int ConfigureURL(CServiceAppComponent* newOwner, const char* localPath, const char* cachePath,
                     const char* url, int newPeriod, int isCompressed, int hasChecksum);
    // Kept for the next check.
    void SetProxy(int type, const char* host, int port, const char* user, const char* password);

    // Whether the local file was replaced and not taken since.
    int HasUpdate();
    // Clears the updated flag; the local file.
    CStdFile* TakeFile();
    // Clears the pending flag and reads the local file whole (null when it
    // cannot be read).
    std::unique_ptr<CStr> ReadData();
    // 1 when an update was pending (and clears it), else 0.
    int TestAndClearPending();
    // One check of the URL (see the header comment); kCacheChecked, or
    // kCacheRequestFailed for a status other than 200 and 304.
    int Check();
    int64_t GetMemorySize() const;

private:
    // Whether body is whole: the trailer removed and checked, then
    // unpacked when compressed. body is left as far as it got.
    bool Verify(CStr& body) const;
    // Writes the cache file and puts a copy in place of the local file.
    bool Replace(const CStr& body);
    void LogResult(int status, bool ok);

    std::mutex lock;
    int pending = 0;  // guarded by lock
    int updated = 0;  // guarded by lock
};

// Whether text ends in a checksum trailer that matches the bytes before it;
// the trailer is then cut off. A text without a known trailer, or whose
// trailer does not match, is left as it is (false).
bool CheckAndCutTrailer(CStr& text);
