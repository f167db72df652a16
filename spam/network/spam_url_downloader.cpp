/*
 * Picks the links of a message that are worth reading and keeps the opening text of their pages in
 * memory and on disk. SelectURLs is a separate static step; Fetch then answers a URL from the
 * entry map, from the disk file named by the URL's hash, or by queueing a CSpamURLJob and
 * returning kURLPending. The job later fills that same entry through SetContent or marks it
 * failed, so callers repeat Fetch until the state changes. Every change to a counted entry's Size
 * must also go into cacheBytes, and a pending entry must stay in the map because its job holds a
 * reference to it.
 */
#include "spam/network/spam_url_downloader.h"

#include "foundation/codecs/hex.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/files/dir_list.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/text/ascii_case.h"
#include "core/xml/xml_writer.h"
#include "host/builtin_verbs.h"
#include "net/domain_list.h"
#include "spam/checks/link_scanner.h"
#include "spam/settings/spam_blocker_settings.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr std::string_view kLineSpace = " \t\r\n";
// A public mailing-list archive whose message pages are worth fetching.
constexpr std::string_view kListArchiveHost = "mail-archive.com";

std::string_view TrimLineSpace(std::string_view text)
{
    const size_t first = text.find_first_not_of(kLineSpace);
    if (first == std::string_view::npos)
        return {};
    // The result is a view into text, so it lives no longer than text does. For " a b\r\n" the
    // first kept index is 1 and the last 3, giving 3 characters.
    return text.substr(first, text.find_last_not_of(kLineSpace) - first + 1);
}

// Up to limit bytes of the file at path; false when it cannot be read.
bool ReadHead(const std::string& path, size_t limit, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    // A file shorter than limit sets the end-of-file and fail bits but not the bad bit, so it
    // still counts as read and is cut to gcount below.
    if (in.bad())
        return false;
    text.resize(static_cast<size_t>(in.gcount()));
    return true;
}

// Whether link is a page SelectURLs keeps under the path and segment limits.
bool IsSiteLink(const std::string& link, size_t pathLimit, size_t segmentLimit)
{
    std::string_view rest = link;
    if (AsciiStartsWithNoCase(rest, "http://"))
        rest.remove_prefix(7);
    else if (AsciiStartsWithNoCase(rest, "https://"))
        rest.remove_prefix(8);
    const size_t start = rest.find_first_not_of(kLineSpace);
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
    // Decoding serves the separator count alone; the tests after it use the raw text.
    // "host/a/b.htm" has two separators and passes, "host/a/b/c.htm" has three and fails.
    const std::string decoded = !rest.empty() && rest[0] == '%' ? URLDecoded(rest, 1) : std::string(rest);
    if (std::count_if(decoded.begin(), decoded.end(), [](char c) { return c == '/' || c == '\\'; }) > 2)
        return false;
    const size_t separator = rest.find_first_of("/\\");
    if (separator == std::string_view::npos)
        return false;
    const std::string_view path = rest.substr(separator + 1);
    const size_t dot = path.rfind('.');
    // The length runs to the last dot, or over the whole path without one. At limit 0 "host/"
    // passes but "host/index.htm" (dot at 5) does not; at 48 both do.
    if ((dot == std::string_view::npos ? path.size() : dot) > pathLimit)
        return false;
    if (dot != std::string_view::npos) {
        const std::string_view type = path.substr(dot);
        bool page = AsciiEqualNoCase(type, ".cgi") || AsciiEqualNoCase(type, ".txt");
        for (std::string_view known : {".htm", ".cfm", ".asp", ".text", ".portal"})
            page = page || AsciiStartsWithNoCase(type, known);
        if (!page)
            return false;
    }
    // The segment is counted with its ending separator, so a limit of 8 allows seven characters
    // before the first '?', '/' or '\'.
    const size_t next = path.find_first_of("?/\\");
    return next == std::string_view::npos || next + 1 <= segmentLimit;
}

}  // namespace

// Both references must outlive the job. TrimCache guarantees this for the entry by skipping those
// still in kURLPending.
CSpamURLJob::CSpamURLJob(CSpamURLDownloader& owner, CURLCacheEntry& entry, const char* url, const char* partFile)
    : CHTTPJob(&owner, url, nullptr, partFile), owner(owner), entry(entry)
{
}

void CSpamURLJob::OnCompleted()
{
    const std::string path(localFile.data ? localFile.data : "", localFile.length);
    std::string text;
    if (!ReadHead(path, CSpamURLDownloader::kPageTextBytes, text)) {
        entry.state = kURLFailed;
        return;
    }
    // Memory gets the trimmed head, while the disk file keeps the whole body; Fetch cuts and trims
    // it again when it reads it back.
    owner.SetContent(entry, std::string(TrimLineSpace(text)));
    MoveFileReplace(path.c_str(), owner.GetCacheFileName(entry.url).c_str());
}

void CSpamURLJob::OnFailed(int, int, const char*)
{
    // The failed entry stays in the map, so Fetch returns kURLFailed without a new download until
    // TrimCache drops it.
    entry.state = kURLFailed;
}

bool CSpamURLDownloader::NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return AsciiCompareNoCase(a.c_str(), b.c_str()) < 0;
}

// Here clock is the parameter; the member of that name is initialized last, after lastCleanup has
// been set.
CSpamURLDownloader::CSpamURLDownloader(std::string folder, ClockSource clock)
    : CHTTPJobClient("SPAMURLDownloader"), lastCleanup(clock()), folder(std::move(folder)), clock(clock)
{
    std::error_code ignored;
    std::filesystem::create_directories(this->folder, ignored);
}

bool CSpamURLDownloader::Configure(const CSpamBlockerSettings& settings)
{
    // A smaller maximum deletes nothing yet; it applies at the next TrimCache.
    cacheMax = settings.Links().urlDownloadCacheBytes;
    expirySeconds = settings.Links().urlDownloadExpirySeconds;
    return true;
}

void CSpamURLDownloader::SelectURLs(std::vector<std::string>& links, const std::vector<std::string>* whiteHosts,
                                    const CDomainList* wellKnown)
{
    size_t pathLimit = 0;
    size_t segmentLimit = 8;
    if (links.size() > kExaminedLinks)
        links.resize(kExaminedLinks);
    // Runs backwards so that an erase does not shift the links still to visit. Limits raised by an
    // archive link therefore hold for it and the links at lower indexes.
    for (size_t index = links.size(); index-- > 0;) {
        std::string& link = links[index];
        if (link.empty())
            continue;
        if (link.find(kListArchiveHost) != std::string::npos) {
            pathLimit = 48;
            segmentLimit = 9;
        }
        bool keep = !link.starts_with("cid:") && !link.starts_with("#");
        std::string host;
        if (keep && GetURLHost(link, host)) {
            if (whiteHosts)
                for (const std::string& white : *whiteHosts)
                    keep = keep && !AsciiEqualNoCase(white, host);
            keep = keep && !(wellKnown && wellKnown->Contains(static_cast<int>(host.size()), host.c_str()));
        }
        keep = keep && IsSiteLink(link, pathLimit, segmentLimit);
        if (!keep)
            links.erase(links.begin() + static_cast<std::ptrdiff_t>(index));
        else if (const size_t query = link.find('?'); query != std::string::npos)
            link.resize(query);
    }
    // Sorting and comparing both ignore case, which puts duplicates side by side for unique; the
    // stable sort lets the spelling that came first in links survive.
    std::stable_sort(links.begin(), links.end(), NoCaseLess());
    links.erase(std::unique(links.begin(), links.end(),
                            [](const std::string& a, const std::string& b) { return AsciiEqualNoCase(a, b); }),
                links.end());
}

std::string CSpamURLDownloader::GetCacheFileName(std::string_view url) const
{
    const std::string_view trimmed = TrimLineSpace(url);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(trimmed.data(), trimmed.size(), digest, &size, EVP_sha256(), nullptr);
    std::string name = folder;
    AppendLowerHex(name, std::string_view(reinterpret_cast<const char*>(digest), size));
    return name + ".tmp";
}

int CSpamURLDownloader::Fetch(std::string_view url, const std::string*& content)
{
    const std::string key(url);
    if (auto found = entries.find(key); found != entries.end()) {
        CURLCacheEntry& entry = *found->second;
        // Any hit renews the use time, even for a failed or pending entry, and so delays its
        // removal.
        entry.lastUse = clock();
        if (entry.state != kURLReady)
            return entry.state;
        content = &entry.content;
        return kURLFetched;
    }
    // Runs before the new entry exists, so it cannot remove it, but it may free texts that earlier
    // calls handed out.
    TrimCache();
    auto entry = std::make_unique<CURLCacheEntry>();
    entry->url = key;
    entry->lastUse = clock();
    const std::string file = GetCacheFileName(key);
    std::string text;
    // An empty file leads to a download, whereas one holding just blanks gives kURLEmptyPage
    // without one.
    if (ReadHead(file, kPageTextBytes, text) && !text.empty()) {
        TouchFile(file.c_str());
        entry->content = TrimLineSpace(text);
        entry->state = entry->content.empty() ? kURLEmptyPage : kURLReady;
        cacheBytes += entry->Size();
        content = &entry->content;
        // Read before the move empties entry. The content pointer stays good, since moving the
        // unique_ptr leaves the CURLCacheEntry where it is.
        const int state = entry->state;
        entries.emplace(key, std::move(entry));
        return state == kURLReady ? kURLFetched : state;
    }
    std::string target(TrimLineSpace(key));
    if (AsciiStartsWithNoCase(target, "http://"))
        target.replace(0, 7, "http://");
    else if (AsciiStartsWithNoCase(target, "https://"))
        target.replace(0, 8, "https://");
    else
        target.insert(0, "http://");
    // The job refers to the entry before the map owns it, which works because the entry is on the
    // heap and keeps its address.
    auto job = std::make_unique<CSpamURLJob>(*this, *entry, target.c_str(), (file + ".part").c_str());
    if (!job->SetURL(target.c_str()))
        return kURLNotQueued;
    job->policy = jobPolicy;
    job->maxBodyBytes = kMaxPageBytes;
    if (QueueJob(std::move(job)) != 1)
        return kURLNotQueued;
    // Counted after queueing succeeded, so the kURLNotQueued returns leave cacheBytes untouched.
    cacheBytes += entry->Size();
    entries.emplace(key, std::move(entry));
    return kURLPending;
}

void CSpamURLDownloader::SetContent(CURLCacheEntry& entry, std::string text)
{
    // The entry must already be counted. With a 20-byte URL it goes from 44 to 1044 for a
    // 1000-byte text: cacheBytes grows by 1000, downloaded by 1044.
    cacheBytes -= entry.Size();
    entry.content = std::move(text);
    entry.state = entry.content.empty() ? kURLEmptyPage : kURLReady;
    entry.lastUse = clock();
    cacheBytes += entry.Size();
    downloaded += entry.Size();
}

void CSpamURLDownloader::TrimCache()
{
    if (cacheBytes <= cacheMax)
        return;
    bool deleted = true;
    while (cacheBytes > cacheMax && deleted && !entries.empty()) {
        const time_t now = clock();
        time_t oldest = now;
        for (const auto& [url, entry] : entries)
            oldest = std::min(oldest, entry->lastUse);
        // With the oldest use at 200 and now at 1000, this pass removes entries used up to 600. A
        // pass that removes nothing ends the loop, even above the maximum.
        const time_t midpoint = oldest + (now - oldest) / 2;
        deleted = false;
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second->state != kURLPending && it->second->lastUse <= midpoint) {
                cacheBytes -= it->second->Size();
                it = entries.erase(it);
                deleted = true;
            } else {
                ++it;
            }
        }
    }
    if (downloaded > cleanupAfterBytes) {
        DeleteFilesOlderThan(folder.c_str(), expirySeconds);
        downloaded = 0;
        lastCleanup = clock();
    }
}

int64_t CSpamURLDownloader::MemoryReport(CStr& report) const
{
    // Summed afresh from the entries, next to the running cacheBytes reported as "cachesize"; a
    // difference between the two means a change of Size went uncounted.
    int64_t bytes = 0;
    for (const auto& [url, entry] : entries)
        bytes += entry->Size();
    report.AppendSz("<item");
    XMLWriteAttribute(report, -1, "name", -1, "urldownloader");
    AppendNumberAttribute(report, "bytes", bytes);
    AppendNumberAttribute(report, "count", static_cast<int64_t>(entries.size()));
    AppendNumberAttribute(report, "cachesize", cacheBytes);
    AppendNumberAttribute(report, "cachmax", cacheMax);
    AppendNumberAttribute(report, "downloaded", downloaded);
    report.AppendSz("/>");
    return bytes;
}

std::unique_ptr<CSpamBlockerPart> MakeSpamURLDownloader(CSpamBlocker&)
{
    return std::make_unique<CSpamURLDownloader>();
}
