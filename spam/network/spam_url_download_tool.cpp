#include "spam/network/spam_url_download_tool.h"

#include "net/network_startup.h"
#include "net/socket_set.h"
#include "spam/network/spam_url_downloader.h"

#include <cstdio>
#include <string>

namespace {

// Fetched once: neither makes a job.
constexpr const char* kSampleOnce[] = {"/", "#test"};
// Fetched until done, one after the other.
constexpr const char* kSampleEach[] = {"www.debian.org/", "http://www.gnu.org/", "https://www.kernel.org/",
                                       "www.debian.org/?q=spam"};
// Fetched together until the last is done.
constexpr const char* kSampleTogether[] = {"www.apache.org/", "http://www.gnu.org/?page=2", "www.python.org/",
                                           "www.kernel.org/?x=1"};

// One pass of the downloader's connections, waiting up to waitMs for them.
void ServeSampleDownloads(CSpamURLDownloader& downloader, int waitMs)
{
    CSocketSet set;
    downloader.PrepareSelect(&set);
    set.Wait(waitMs);
    downloader.Poll(&set);
}

// Prints the result of a fetch of url; whether the page came.
bool PrintSampleFetch(const char* url, int result, const std::string* content)
{
    if (result == kURLFetched && content)
        std::printf("%s: %d (%zu bytes)\n", url, result, content->size());
    else
        std::printf("%s: %d\n", url, result);
    return result == kURLFetched;
}

}  // namespace

int TestSpamURLDownloader()
{
    NetworkStartup(0);
    CSpamURLDownloader downloader;
    bool fetched = false;
    const std::string* content = nullptr;
    for (const char* url : kSampleOnce)
        fetched = PrintSampleFetch(url, downloader.Fetch(url, content), content) || fetched;
    for (const char* url : kSampleEach) {
        int result = downloader.Fetch(url, content);
        while (result == kURLPending) {
            ServeSampleDownloads(downloader, 2);
            result = downloader.Fetch(url, content);
        }
        fetched = PrintSampleFetch(url, result, content) || fetched;
    }
    int last = kURLPending;
    while (last == kURLPending) {
        for (const char* url : kSampleTogether)
            last = downloader.Fetch(url, content);
        ServeSampleDownloads(downloader, 10);
    }
    for (const char* url : kSampleTogether)
        fetched = PrintSampleFetch(url, downloader.Fetch(url, content), content) || fetched;
    std::fflush(stdout);
    if (!fetched)
        std::fprintf(stderr, "-testspamurldownload: no sample page could be downloaded\n");
    return fetched ? 0 : 1;
}
