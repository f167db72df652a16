// The spam blocker's page downloader: picks the links of a message worth
// fetching, and fetches their pages with the HTTP job client (public
// targets on the web ports only, size-capped, no cookies or credentials),
// keeping page texts in a memory cache and a disk cache folder for the
// per-message check. Used by the main loop thread only.
#pragma once

#include "foundation/time/clock_source.h"
#include "net/download_policy.h"
#include "net/http_job_client.h"
#include "spam/spam_blocker_part.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CDomainList;
class CSpamURLDownloader;

// Results of CSpamURLDownloader::Fetch, and the states of a cache entry
// (all but kURLFetched and kURLNotQueued).
enum SpamURLResult : int {
    kURLFetched = 1,      // the page text is at hand
    kURLReady = 0,        // entry state: downloaded
    kURLPending = -1,     // the download has not finished
    kURLFailed = -3,      // the download failed, or its file could not be read
    kURLNotQueued = -8,   // no job could be made or queued for the URL
    kURLEmptyPage = -9,   // the page was downloaded but held no text
};

// One cached page.
struct CURLCacheEntry {
    std::string url;
    std::string content;  // at most kPageTextBytes
    int state = kURLPending;
    time_t lastUse = 0;

    // Bytes the entry counts for in the cache.
    int64_t Size() const { return static_cast<int64_t>(url.size() + content.size()) + 24; }
};

// The download of one URL into its cache entry.
class CSpamURLJob : public CHTTPJob {
public:
    // A job for url (which must carry its scheme) filling entry of owner.
    CSpamURLJob(CSpamURLDownloader& owner, CURLCacheEntry& entry, const char* url, const char* partFile);
    // Reads the downloaded file into the entry (cut, trimmed; empty text:
    // kURLEmptyPage; unreadable: kURLFailed) and moves it to the URL's disk
    // cache file.
    void OnCompleted() override;
    // The entry's state becomes kURLFailed.
    void OnFailed(int flag, int code, const char* text) override;

private:
    CSpamURLDownloader& owner;
    CURLCacheEntry& entry;
};

class CSpamURLDownloader : public CHTTPJobClient, public CSpamBlockerPart {
public:
    static constexpr size_t kPageTextBytes = 8192;               // bytes of a page kept
    static constexpr int64_t kDefaultCacheBytes = 25165824;      // until configured
    static constexpr int64_t kDefaultExpirySeconds = 604800;     // until configured
    static constexpr int64_t kMaxPageBytes = 1048576;            // a longer response fails its job
    static constexpr size_t kExaminedLinks = 11;                 // links of a message SelectURLs looks at

    int64_t cacheBytes = 0;       // bytes counted by the entries
    int64_t cacheMax = kDefaultCacheBytes;
    int64_t downloaded = 0;       // bytes added since the last disk clean-up
    int64_t cleanupAfterBytes = 25165824;  // downloaded bytes that start a disk clean-up
    time_t lastCleanup = 0;
    int64_t expirySeconds = kDefaultExpirySeconds;
    std::string folder;           // the disk cache, ending in '/'
    int jobPolicy = kDownloadFromOutside;  // DownloadPolicy of the page jobs
    ClockSource clock;

    // A downloader ("SPAMURLDownloader") caching into folder (created when
    // missing; "temp/urldownloads/" by default).
    explicit CSpamURLDownloader(std::string folder = "temp/urldownloads/", ClockSource clock = SystemSeconds);

    // Takes the cache maximum and the disk expiry; true.
    bool Configure(const CSpamBlockerSettings& settings) override;
    // The bytes counted by the cache entries.
    int64_t MemoryUse() const override { return cacheBytes; }

    // Keeps, of the first kExaminedLinks entries of links, those naming a
    // site root or a short page (".htm", ".cfm", ".asp", ".text",
    // ".portal", ".cgi", ".txt") of a host in neither whiteHosts (ASCII
    // case ignored) nor wellKnown (either may be null), each cut at its
    // first '?'; "cid:" and "#" links are dropped, empty ones kept. A link
    // of the mailing-list archive allows longer pages from it on. The
    // result is sorted ignoring ASCII case, each link once (ASCII case
    // ignored); later entries are dropped.
    static void SelectURLs(std::vector<std::string>& links, const std::vector<std::string>* whiteHosts,
                           const CDomainList* wellKnown);

    // The disk cache file of url: the folder, the lower-case hexadecimal
    // SHA-256 of url trimmed of blanks, tabs, CR and LF, and ".tmp".
    std::string GetCacheFileName(std::string_view url) const;

    // The page of url (not empty), ASCII case ignored: kURLFetched with
    // content pointing at the cached text (owned by the cache, valid until
    // the next Fetch), or the entry's state. A URL met for the first time is
    // read from its disk file when that is not empty (cut and trimmed as a
    // download is), else a
    // job is queued for it (kURLPending; "http://" put before a URL without
    // "http://" or "https://"), or kURLNotQueued when the URL does not make
    // a job (no entry is kept, so a later fetch tries again).
    int Fetch(std::string_view url, const std::string*& content);

    // When the cache holds more than its maximum: deletes entries that are
    // not pending, oldest use first, in passes (each up to the midpoint of
    // the oldest use and now) while over the maximum; then, when more than
    // cleanupAfterBytes were added since the last clean-up, deletes the
    // disk files older than the expiry.
    void TrimCache();

    // The bytes of the cache entries (as Size counts them); with the item
    // "urldownloader" appended to report: its bytes, the entries' count,
    // the cache size and maximum ("cachesize", "cachmax") and the bytes
    // downloaded since the last disk clean-up.
    int64_t MemoryReport(CStr& report) const;

    // The number of cache entries.
    size_t EntryCount() const { return entries.size(); }

    // The entry's content becomes text (state kURLReady, or kURLEmptyPage
    // for empty text), counted in the cache size and the downloaded bytes.
    void SetContent(CURLCacheEntry& entry, std::string text);

private:
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::map<std::string, std::unique_ptr<CURLCacheEntry>, NoCaseLess> entries;
};

// Makes the blocker's page downloader (its urlDownloader part).
std::unique_ptr<CSpamBlockerPart> MakeSpamURLDownloader(CSpamBlocker& blocker);
