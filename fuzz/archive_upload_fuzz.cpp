// libFuzzer harness for what the archive store reads from its index port
// and its spool: uploads in the old framing and as multipart, through the
// multipart reader that web forms use too (the parts
// must come out the same however the body is cut into reads), the file
// list of a local add (whatever it accepts must write and read back the
// same) and spool batches (damage is found, never followed).
#include "archivestore/spool_batch_reader.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_proto.h"
#include "net/multipart_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class CFuzzParts : public CMultipartSink {
public:
    std::vector<std::pair<std::string, std::string>> parts;
    int BeginPart(std::string_view headers) override
    {
        std::string name;
        MultipartDispositionParam(headers, "filename", name);
        parts.emplace_back(name, std::string());
        return 0;
    }
    int PartData(const char* data, size_t length) override
    {
        if (parts.empty())
            std::abort();
        parts.back().second.append(data, length);
        return 0;
    }
    int EndPart() override { return 0; }
};

int ParseInPieces(std::string_view body, bool oldFraming, size_t piece, CFuzzParts& sink)
{
    CMultipartReader parser(oldFraming ? kArchiveOldBoundary : std::string_view("fzB"), oldFraming, sink);
    int rc = kMultipartMore;
    for (size_t at = 0; at < body.size() && rc == kMultipartMore; at += piece)
        rc = parser.Feed(body.data() + at, std::min(piece, body.size() - at));
    return rc == kMultipartMore ? parser.Finish() : rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int mode = data[0] % 4;
    const size_t piece = 1 + data[1] % 17;
    std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (mode <= 1) {
        CFuzzParts whole, cut;
        int a = ParseInPieces(body, mode == 1, body.size() + 1, whole);
        int b = ParseInPieces(body, mode == 1, piece, cut);
        if (a != b || (a == kMultipartComplete && whole.parts != cut.parts))
            std::abort();
        size_t bytes = 0;
        for (const auto& part : whole.parts)
            bytes += part.second.size();
        if (bytes > body.size())
            std::abort();
    } else if (mode == 2) {
        std::vector<ArchiveAddPath> files;
        if (ParseArchiveAddList(body, files) == kArchiveAddListOk) {
            std::vector<std::string> paths;
            for (const ArchiveAddPath& file : files) {
                if (file.valid && (file.path.empty() || file.path.find('\0') != std::string::npos ||
                                   file.path.find('\\') != std::string::npos))
                    std::abort();
                if (file.valid)
                    paths.push_back(file.path);
            }
            std::vector<ArchiveAddPath> again;
            if (ParseArchiveAddList(FormatArchiveAddList(paths), again) != kArchiveAddListOk ||
                again.size() != paths.size())
                std::abort();
            for (size_t i = 0; i < paths.size(); ++i)
                if (!again[i].valid || again[i].path != paths[i])
                    std::abort();
        }
    } else {
        std::vector<SpoolRecord> records;
        if (ParseSpoolBatch(body, records) == kStoreOk)
            for (const SpoolRecord& record : records)
                if (record.bytes.data() < body.data() || record.bytes.data() + record.bytes.size() > body.data() + body.size())
                    std::abort();
    }
    return 0;
}
