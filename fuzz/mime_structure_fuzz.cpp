// libFuzzer harness for the MIME structure: a message is parsed as far as
// every caller goes (children with TNEF expansion, contents, attachment
// searches and names, body text) and the walk must stay within the
// structure limits and visit each attachment once.
#include "message/mime_limits.h"
#include "message/mime_message.h"
#include "message/word_table.h"

#include "foundation/files/mem_stream.h"

#include <cstdint>
#include <cstdlib>
#include <set>

namespace {

int32_t Walk(CMimePart* part, int flags, int32_t depth)
{
    if (depth > MimeStructureLimits().maxDepth + 1)
        std::abort();
    int32_t parts = 1;
    std::unique_ptr<CStr> content = part->GetContent(0, 4096);
    part->GetBodySize();
    static_cast<CMimeMessage*>(part)->GetFileName();
    part->IsAttachment(flags);
    for (CMimePart* child = part->GetFirstPart(flags); child; child = part->GetNextPart(child, flags)) {
        if (child->parent != part)
            std::abort();
        parts += Walk(child, flags, depth + 1);
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    MimeStructureLimits().maxDepth = 20;
    MimeStructureLimits().maxParts = 500;
    const int flags = data[0] & (kPartsEmbedded | kPartsExpandTNEF);
    CMemStream stream;
    stream.buffer.Set(static_cast<int32_t>(size - 1), data + 1);
    CMimeMessage message;
    message.SetSource(&stream, 0, static_cast<int32_t>(size - 1));
    const int32_t parts = Walk(&message, flags, 0);
    if (parts > MimeStructureLimits().maxParts + 1)
        std::abort();

    std::set<CMimeMessage*> seen;
    for (CMimeMessage* found = message.FindFirstAttachment(kAttachImages); found;
         found = message.FindNextAttachment(found, kAttachImages))
        if (!seen.insert(found).second)
            std::abort();
    std::unique_ptr<CStr> text = message.GetBodyText(0xFFFF, 0xFFFF, 0, 65536, 1);
    CWordTable table(64);
    message.AddToWordTable(table);
    return 0;
}
