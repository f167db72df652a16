// The reasons of the archive fetch's results.
#include "archive/archive_fetch_result.h"

namespace {

// Looks a result up by linear search in one constant table, each entry pairing a result with its
// phrase. The phrases are string literals, so the returned pointer stays valid and the caller must
// not free it.
struct FetchReason {
    ArchiveFetchResult result;
    const char* reason;
};

constexpr FetchReason kFetchReasons[] = {
    {kArchiveFetchOk, ""},
    {kArchiveFetchBadReference, "the reference is not a message reference (1 to 19 digits)"},
    {kArchiveFetchNoAnswer, "no answer from the archive store"},
    {kArchiveFetchNotFound, "no archived message has that reference"},
    {kArchiveFetchRefused, "the archive store refused the request"},
    {kArchiveFetchTooLarge, "the message is too large to be read whole"},
    {kArchiveFetchCut, "the archive store's answer was cut short"},
    {kArchiveFetchUnreadable, "the archive store's answer does not read as a message"},
    {kArchiveFetchNotWritten, "the message could not be written out whole"},
};

}  // namespace

const char* ArchiveFetchReason(ArchiveFetchResult result)
{
    for (const FetchReason& entry : kFetchReasons)
        if (entry.result == result)
            return entry.reason;
    // Reached when no entry matches, as for a result added to the enum but not to the table.
    return "the fetch failed";
}
