/*
 * Stores a text's embedded files in one XML block at its end and takes them out again. The reader
 * finds the block's opening tag, parses from there to the end of the text, and then cuts the text
 * at that point. The extractor builds on the reader, with decoding on, and creates one file per
 * item inside an opened folder. The text is cut before the folder is opened, so it stays cut even
 * when no file can be written.
 */
#include "core/service/template_inline_data.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "foundation/codecs/base64.h"
#include "platform/confined_file.h"
#include "platform/confined_folder.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The position of the block's opening tag in text, or null.
const char* FindInlineDataOpening(const char* text)
{
    static constexpr char kTag[] = "<data";
    // Each failed candidate resumes one character further on, so "<database>" or a data element
    // with another id earlier in the text doesn't hide the real block.
    for (const char* at = std::strstr(text, kTag); at; at = std::strstr(at + 1, kTag)) {
        const char* p = at + sizeof(kTag) - 1;
        if (*p != ' ')
            continue;
        while (*p == ' ')
            ++p;
        if (std::strncmp(p, "id=", 3) != 0)
            continue;
        p += 3;
        char quote = *p;
        if (quote != '"' && quote != '\'')
            continue;
        size_t idLength = std::strlen(kInlineDataId);
        // The closing quote must be the same character as the opening one. It is read only after
        // the whole id has matched, so the index can't run past the text's terminator.
        if (std::strncmp(p + 1, kInlineDataId, idLength) == 0 && p[1 + idLength] == quote)
            return at;
    }
    return nullptr;
}

}  // namespace

int ReadInlineData(CStr& text, CTemplateItemList& items, bool decode)
{
    if (!text.data || text.length == 0)
        return 0;
    const char* opening = FindInlineDataOpening(text.data);
    if (!opening)
        return 0;
    int32_t position = static_cast<int32_t>(opening - text.data);
    CXMLDocument block;
    // Parsing has to come before the cut, because the terminator written below overwrites the "<"
    // that opens the block.
    block.Parse(text.length - position, opening, nullptr);
    text.length = position;
    text.data[position] = 0;
    if (!block.root)
        return 1;
    for (CXMLElement* item = block.root->FindChild("item"); item; item = item->Next("item")) {
        const char* cid = item->GetAttribute("cid");
        if (!cid || !*cid)
            continue;
        const char* attribute = item->GetAttribute("data");
        // The data attribute wins even when it is empty; an item with neither attribute nor text
        // gives empty data.
        const char* text = attribute ? attribute : (item->data ? item->data : "");
        auto data = std::make_unique<CStr>();
        if (decode)
            Base64Decode(text, *data);
        else
            data->AppendSz(text);
        items.push_back(std::make_unique<CTemplateInlineItem>(cid, std::move(data)));
    }
    return 1;
}

void WriteInlineData(const CTemplateItemList& items, CStr& out)
{
    if (items.empty())
        return;
    out.AppendSz("<data id=\"");
    out.AppendSz(kInlineDataId);
    out.AppendSz("\">\r\n");
    for (const auto& item : items) {
        out.AppendSz("\t<item type=\"image\"");
        XMLWriteAttribute(out, 3, "cid", item->cid.length, item->cid.data ? item->cid.data : "");
        out.AppendSz("><![CDATA[");
        if (item->data && item->data->length > 0)
            Base64Encode(std::string_view(item->data->data, static_cast<size_t>(item->data->length)), out, 1);
        out.AppendSz("]]></item>\r\n");
    }
    out.AppendSz("</data>\r\n");
}

int32_t ExtractInlineDataFiles(CStr& text, const std::string& folder)
{
    CTemplateItemList items;
    if (!ReadInlineData(text, items, true))
        return 0;
    CConfinedFolder target;
    if (!target.Open(folder, false))
        return 0;
    int32_t written = 0;
    for (const auto& item : items) {
        if (!item->cid.data || !IsSingleFileName(item->cid.data))
            continue;
        // O_EXCL makes the open fail for a file that exists, so of two items with the same cid
        // only the first is written.
        const int fd = OpenBeneath(target.Descriptor(), item->cid.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        // An item without data still creates an empty file and counts as written, since zero of
        // zero bytes are done.
        const int32_t length = item->data ? item->data->length : 0;
        int32_t done = 0;
        // A single write may take only part of the bytes, so the loop goes on from the first
        // unwritten one.
        while (done < length) {
            const ssize_t put = ::write(fd, item->data->data + done, static_cast<size_t>(length - done));
            if (put <= 0)
                break;
            done += static_cast<int32_t>(put);
        }
        ::close(fd);
        if (done == length)
            ++written;
        else
            unlinkat(target.Descriptor(), item->cid.data, 0);  // no half-written file stays
    }
    return written;
}
