// TNEF messages over the TNEF library.
#include "message/tnef_message.h"

#include "message/compressed_rtf.h"
#include "message/mime_result.h"
#include "message/ytnef_api.h"

#include "foundation/text/wide_str.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kTypeString8 = 0x001E;
constexpr uint32_t kTypeUnicode = 0x001F;
constexpr uint32_t kCompressedRtfTag = 0x10090102;

constexpr uint32_t kIdConversationTopic = 0x0070;
constexpr uint32_t kIdSubject = 0x0037;
constexpr uint32_t kIdBody = 0x1000;
constexpr uint32_t kIdLocation = 0x0002;
constexpr uint32_t kIdLocationAlternative = 0x8208;
constexpr uint32_t kIdAttendees = 0x8238;

// The stand-in for the platform's test whether bytes are UTF-16 text, over
// at most the first 8 bytes: a byte-order mark, or mostly zero high bytes
// with non-zero low bytes. A value of even length that ends with a 16-bit
// NUL counts as UTF-16 too.
bool LooksLikeUtf16(const unsigned char* bytes, size_t size)
{
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return true;
    if (size >= 4 && size % 2 == 0 && bytes[size - 1] == 0 && bytes[size - 2] == 0 &&
        (bytes[0] != 0 || bytes[1] != 0))
        return true;
    const size_t pairs = std::min<size_t>(size, 8) / 2;
    if (pairs == 0)
        return false;
    size_t zeroHigh = 0;
    size_t zeroLow = 0;
    for (size_t i = 0; i < pairs; ++i) {
        zeroLow += bytes[2 * i] == 0;
        zeroHigh += bytes[2 * i + 1] == 0;
    }
    return zeroHigh * 2 >= pairs && zeroLow < zeroHigh;
}

CStr CopyUpToNul(const unsigned char* bytes, size_t size)
{
    const void* nul = std::memchr(bytes, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes) : size;
    return CStr(static_cast<int32_t>(length), bytes);
}

// UTF-16LE bytes in the system code page, up to the first NUL character.
CStr Utf16ToAnsi(const unsigned char* bytes, size_t size)
{
    size_t start = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? 2 : 0;
    std::u16string wide;
    for (size_t i = start; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        wide.push_back(unit);
    }
    if (wide.empty())
        return CStr("");
    const int32_t length = static_cast<int32_t>(wide.size());
    const int32_t needed = WideToAnsi(wide.data(), length, nullptr, 0);
    CStr text(needed + 1);
    if (needed <= 0 || !text.data)
        return CStr();
    const int32_t written = WideToAnsi(wide.data(), length, text.data, needed + 1);
    text.length = written;
    text.data[written] = 0;
    return text;
}

// The TNEF library hands Unicode values over as UTF-8 made from their 16-bit
// units one by one (surrogates included); this gives back those units'
// bytes (an odd last byte is lost), so the stored value can be judged as the
// platform would.
std::string StoredUnicodeBytes(const unsigned char* utf8, size_t size)
{
    std::string bytes;
    for (size_t i = 0; i < size;) {
        unsigned unit = utf8[i];
        size_t length = 1;
        if (unit >= 0xE0 && i + 2 < size)
            unit = (unit & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F), length = 3;
        else if (unit >= 0xC0 && i + 1 < size)
            unit = (unit & 0x1F) << 6 | (utf8[i + 1] & 0x3F), length = 2;
        i += length;
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The text of the first property with that id and custom flag.
CStr GetMapiText(const MAPIProps& props, uint32_t id, uint32_t custom)
{
    for (uint32_t i = 0; i < props.count; ++i) {
        const MAPIProperty& property = props.properties[i];
        if ((property.id >> 16) != id || (property.custom != 0) != (custom != 0))
            continue;
        if (property.count == 0 || !property.data || !property.data[0].data ||
            property.data[0].size <= 0)
            return CStr();
        const auto* bytes = property.data[0].data;
        const auto size = static_cast<size_t>(property.data[0].size);
        switch (property.id & 0xFFFF) {
        case kTypeString8:
            return CopyUpToNul(bytes, size);
        case kTypeUnicode: {
            // The UTF-8 text is NUL-terminated inside a buffer of 1.5 times
            // the stored size plus one; the size is that of the stored value.
            const size_t utf8Length =
                strnlen(reinterpret_cast<const char*>(bytes), size / 2 * 3 + 1);
            const std::string stored = StoredUnicodeBytes(bytes, utf8Length);
            const auto* raw = reinterpret_cast<const unsigned char*>(stored.data());
            if (LooksLikeUtf16(raw, stored.size()))
                return Utf16ToAnsi(raw, stored.size());
            return CopyUpToNul(raw, stored.size());
        }
        default:
            return CStr();
        }
    }
    return CStr();
}

// The text of the first id, else of the second.
CStr GetMapiTextOf(const MAPIProps& props, uint32_t first, uint32_t second, uint32_t custom)
{
    CStr text = GetMapiText(props, first, custom);
    if (text.data)
        return text;
    return GetMapiText(props, second, custom);
}

// Frees the parse state. Attachment attributes met before any attachment
// began fill the list head, which the library's own free leaves alone.
void ReleaseTnef(TNEFStruct& tnef)
{
    TNEFFreeAttachment(&tnef.starting_attach);
    TNEFFree(&tnef);
    std::memset(&tnef, 0, sizeof(tnef));
    TNEFInitialize(&tnef);
}

}  // namespace

struct CTNEFMessage::Parsed {
    TNEFStruct tnef;
    std::string bytes;  // the parsed stream, kept while the library's state lives
};

CTNEFMessage::CTNEFMessage() : parsed_(std::make_unique<Parsed>())
{
    std::memset(&parsed_->tnef, 0, sizeof(parsed_->tnef));
    TNEFInitialize(&parsed_->tnef);
}

CTNEFMessage::~CTNEFMessage()
{
    ReleaseTnef(parsed_->tnef);
}

int CTNEFMessage::Parse(const void* data, int32_t size)
{
    ReleaseTnef(parsed_->tnef);
    attachmentCount_ = -1;
    if (!data || size <= 0)
        return kTnefNoData;
    parsed_->bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    const int result = TNEFParseMemory(reinterpret_cast<unsigned char*>(parsed_->bytes.data()),
                                       size, &parsed_->tnef);
    if (result != 0)
        ReleaseTnef(parsed_->tnef);  // whatever was read before the failure goes
    return result;
}

CStr CTNEFMessage::GetSubject() const
{
    return GetMapiTextOf(parsed_->tnef.MapiProperties, kIdConversationTopic, kIdSubject, 0);
}

CStr CTNEFMessage::GetBody() const
{
    return GetMapiText(parsed_->tnef.MapiProperties, kIdBody, 0);
}

CStr CTNEFMessage::GetLocation() const
{
    return GetMapiTextOf(parsed_->tnef.MapiProperties, kIdLocation, kIdLocationAlternative, 1);
}

CStr CTNEFMessage::GetAttendees() const
{
    return GetMapiText(parsed_->tnef.MapiProperties, kIdAttendees, 1);
}

CStr CTNEFMessage::GetRTFBody() const
{
    const variableLength* property =
        MAPIFindProperty(&parsed_->tnef.MapiProperties, kCompressedRtfTag);
    if (!property || property == MAPI_UNDEFINED || !property->data)
        return CStr();
    CStr text;
    rtf::DecompressRTF(property->size, property->data, text);
    if (!text.data)
        text.Set(0, "");
    return text;
}

int32_t CTNEFMessage::GetAttachmentCount()
{
    if (attachmentCount_ < 0) {
        int32_t count = 0;
        for (const Attachment* node = parsed_->tnef.starting_attach.next; node; node = node->next) {
            if (node->Title.size <= 0 || !node->Title.data || node->Title.data[0] == 0)
                break;
            ++count;
        }
        attachmentCount_ = count;
    }
    return attachmentCount_;
}

const void* CTNEFMessage::AttachmentAt(int32_t index)
{
    if (index < 0 || index >= GetAttachmentCount())
        return nullptr;
    const Attachment* node = parsed_->tnef.starting_attach.next;
    for (int32_t i = 0; node && i < index; ++i)
        node = node->next;
    return node;
}

int CTNEFMessage::GetAttachmentTitle(int32_t index, CStr& title)
{
    const auto* node = static_cast<const Attachment*>(AttachmentAt(index));
    if (!node)
        return kTnefNoSuchAttachment;
    CStr copy = CopyUpToNul(node->Title.data, static_cast<size_t>(node->Title.size));
    title.Set(copy.length, copy.data);
    return kTnefOk;
}

int32_t CTNEFMessage::GetAttachmentSize(int32_t index)
{
    const auto* node = static_cast<const Attachment*>(AttachmentAt(index));
    return node && node->FileData.data ? node->FileData.size : 0;
}

const char* CTNEFMessage::GetAttachmentData(int32_t index)
{
    const auto* node = static_cast<const Attachment*>(AttachmentAt(index));
    return node ? reinterpret_cast<const char*>(node->FileData.data) : nullptr;
}

int ParseTNEF(const CStr* data, std::unique_ptr<CTNEFMessage>* message)
{
    if (!data || !message)
        return 0;
    *message = std::make_unique<CTNEFMessage>();
    (*message)->Parse(data->data, data->length);
    return 0;
}
