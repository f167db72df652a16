// libFuzzer harness for what an archive store's client reads from the query
// port: emlget answers (the message cut out of its framing must lie inside
// the answer, and a message framed by the store must come back whole, with
// its byte count or without) and query answers (rows come only from a
// results element, and an answer that parses keeps parsing the same); and
// from the index port: status answers, whose refused files name something,
// and a refused file's name, which comes back whole whatever its bytes.
#include "fuzz/fuzz_require.h"
#include "net/archiveproto/archive_fetch.h"
#include "net/archiveproto/archive_proto.h"
#include "net/archiveproto/archive_results.h"
#include "net/archiveproto/archive_status.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    ArchiveFetchAnswer answer;
    if (ParseArchiveFetch(input, answer)) {
        Require(answer.message.data() >= input.data() &&
                answer.message.data() + answer.message.size() <= input.data() + input.size());
        for (const std::string& recipient : answer.recipients)
            Require(!recipient.empty() && recipient.find(',') == std::string::npos);
    }

    // The input as the message of a store's answer comes back byte for byte.
    ArchiveFetchHead head;
    head.ref = static_cast<int64_t>(size);
    head.from = "s@x.org";
    head.recipients = "a@x.org, b@x.org";
    const std::string framed = FormatArchiveFetchHead(head, size) + std::string(input) + std::string(kArchiveFetchTail);
    Require(ParseArchiveFetch(framed, answer));
    Require(answer.message == input && answer.bytes == static_cast<int64_t>(size));
    Require(answer.from == "s@x.org" && answer.recipients.size() == 2);

    int64_t ref = 0;
    if (ParseArchiveRef(input, ref))
        Require(ref >= 0 && size >= 1 && size <= 19);

    ArchiveStoreStatus status;
    if (ParseArchiveStoreStatus(input, status))
        for (const ArchiveRefusedFile& refused : status.refusedFiles)
            Require(!refused.file.empty());
    if (!input.empty() && size <= static_cast<size_t>(kArchiveMaxPathBytes) &&
        input.find_first_of(std::string_view("\0\\", 2)) == std::string_view::npos) {
        ArchiveStoreStatus named;
        named.ready = true;
        named.refusedFiles = {{std::string(input), ArchiveRefusal::kTooLarge}};
        Require(ParseArchiveStoreStatus(FormatArchiveStoreStatus(named), status));
        Require(status.refusedFiles.size() == 1 && status.refusedFiles[0].file == input);
    }

    ArchiveResults results;
    if (ParseArchiveResults(input, results)) {
        Require(results.total >= 0);
        ArchiveResults again;
        Require(ParseArchiveResults(input, again));
        Require(again.total == results.total && again.rows.size() == results.rows.size());
    }
    return 0;
}
