/*
 * Joins the descriptor's source files into one XML document. Section files and the types file
 * gather in separate buffers, so the types land after "config" wherever they stand in the list.
 * The output is touched only after the last file is read, so a failure leaves it unchanged.
 */
#include "core/config/descriptor_source.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "core/core_result.h"

#include <cstdlib>
#include <cstring>

namespace {

bool IsTypesFile(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, kDescriptorTypesFile) == 0;
}

// The file's text after a byte-order mark and the XML declaration.
const char* SkipProlog(const char* text)
{
    // A byte-order mark or an XML declaration is valid only at the start of a document, and this
    // text ends up in the middle of one. A declaration without its "?>" is left in place.
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
        text += 3;
    if (std::strncmp(text, "<?xml", 5) == 0) {
        const char* end = std::strstr(text, "?>");
        if (end)
            text = end + 2;
    }
    while (*text == '\r' || *text == '\n')
        ++text;
    return text;
}

}  // namespace

int32_t AssembleDescriptor(int count, const char* const* files, CStr& out, CStr* error)
{
    CStr sections;
    CStr types;
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        int32_t length = ReadFileRaw(files[i], &text, nullptr, nullptr, "rb");
        if (length <= 0) {
            std::free(text);
            if (error)
                error->Format("cannot read %s", files[i]);
            return kCoreFailed;
        }
        CStr& part = IsTypesFile(files[i]) ? types : sections;
        part.AppendSz(SkipProlog(text));
        if (part.LastChar() != '\n')
            part.AppendChar('\n');
        std::free(text);
    }
    out.AppendSz("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configdescriptor>\n<config>\n");
    out.Append(sections.length, sections.data);
    out.AppendSz("</config>\n");
    out.Append(types.length, types.data);
    out.AppendSz("</configdescriptor>\n");
    return 0;
}
