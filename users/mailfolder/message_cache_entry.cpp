/*
 * Converts a message piece between raw text, its compressed form and the record the entry store
 * keeps. SetText or CopyFrom fills a piece, ToStoreEntry turns it into a record, and
 * FromStoreEntry restores it after a read. Whether the text is compressed is not kept in a field:
 * it is read from the tag at the start of the bytes each time, so text may be replaced without
 * updating anything else.
 */
#include "users/mailfolder/message_cache_entry.h"

#include "foundation/codecs/compressed_str.h"
#include "foundation/text/search.h"
#include "storage/store_entry.h"

#include <cstring>

namespace {

// Kind of the compressed strings a folder stores.
constexpr int kEntryCompressKind = 3;

// Shows the probe at most the first nine bytes, so the cost does not grow with the text and
// nothing is expanded.
bool HasCompressedTag(const std::string& bytes)
{
    CCompressedStr probe;
    probe.Set(static_cast<int32_t>(std::min<size_t>(bytes.size(), 9)), bytes.data());
    return probe.IsCompressed();
}

}  // namespace

// A name longer than 253 bytes counts as 254. Text of 1000 bytes with a 20-byte name gives 1037.
int64_t CMessageCacheEntry::GetStoredSize() const
{
    return static_cast<int64_t>(text.size()) + static_cast<int64_t>(name.size() > 253 ? 254 : name.size()) + 17;
}

// Rounds up to whole blocks: a stored size of 1037 plus the marker is 1041 bytes, which takes 3
// blocks; 508 still fits in one, 509 needs two.
uint64_t CMessageCacheEntry::BlockCount() const
{
    return static_cast<uint64_t>((4 + GetStoredSize() + kBlockSize - 1) / kBlockSize);
}

bool CMessageCacheEntry::IsCompressed() const
{
    return HasCompressedTag(text);
}

bool CMessageCacheEntry::GetText(CStr& out) const
{
    // The stored bytes go in first, so they are what the caller gets when there is no tag or
    // expansion fails. The result false covers both cases.
    out.Set(static_cast<int32_t>(text.size()), text.data());
    if (!HasCompressedTag(text))
        return false;
    CCompressedStr expanded;
    expanded.Set(static_cast<int32_t>(text.size()), text.data());
    if (expanded.Decompress(0, nullptr) != 0)
        return false;
    out.Set(expanded.length, expanded.data);
    return true;
}

bool CMessageCacheEntry::GetCompressedText(CStr& out) const
{
    out.Set(static_cast<int32_t>(text.size()), text.data());
    return HasCompressedTag(text);
}

std::unique_ptr<CTextBuffer> CMessageCacheEntry::ParseHeaders(CStr& out) const
{
    GetText(out);
    // The header block ends at the first blank line; a text without one is
    // given line breaks until one closes it.
    const char* end = FindHeaderEnd(out.data, out.length);
    // "A: b" without a line break needs both rounds: the first ends the line, the second adds the
    // blank line. The search is repeated on out after each append because the text has changed.
    for (int tries = 0; !end && tries < 2; ++tries) {
        out.AppendSz("\r\n");
        end = FindHeaderEnd(out.data, out.length);
    }
    if (end) {
        int32_t cut = static_cast<int32_t>(end - out.data);
        out.Mid(0, cut);
    }
    auto headers = std::make_unique<CTextBuffer>();
    headers->Set(out.length, out.data);
    headers->Split(":", "\r\n", " \t");
    return headers;
}

// Null data gives an empty text whatever length says; otherwise length must not be negative. The
// id and link stay as they were.
void CMessageCacheEntry::SetText(int32_t length, const char* data, const char* senderName, uint32_t receivedTime,
                                 bool compress)
{
    name = senderName ? senderName : "";
    time = receivedTime;
    text.assign(data ? data : "", data ? static_cast<size_t>(length) : 0);
    if (compress)
        Compress();
}

void CMessageCacheEntry::Compress()
{
    // The tag test keeps a text from being compressed twice. If compression fails, the raw text
    // stays, which readers handle because they go by the tag.
    if (text.empty() || HasCompressedTag(text))
        return;
    CCompressedStr packed;
    packed.Set(static_cast<int32_t>(text.size()), text.data());
    if (packed.Compress(kEntryCompressKind, 0, 0, nullptr) == 0)
        text.assign(packed.data, static_cast<size_t>(packed.length));
}

// The id and link are not copied, since they describe where source is stored and not what it
// holds.
void CMessageCacheEntry::CopyFrom(const CMessageCacheEntry& source, bool compress)
{
    name = source.name;
    time = source.time;
    if (compress) {
        text = source.text;
        Compress();
    } else {
        CStr expanded;
        source.GetText(expanded);
        text.assign(expanded.data ? expanded.data : "", static_cast<size_t>(expanded.length));
    }
}

// The id is left out of the record because the store assigns it when the record is added;
// FromStoreEntry takes it back from there.
std::unique_ptr<CStoreEntry> CMessageCacheEntry::ToStoreEntry() const
{
    auto stored = std::make_unique<CStoreEntry>(EntryKind::kMessage);
    stored->value = link;
    stored->name = name;
    stored->third = time;
    stored->data = text;
    return stored;
}

void CMessageCacheEntry::FromStoreEntry(const CStoreEntry& stored)
{
    id = stored.id;
    link = stored.value;
    name = stored.name;
    time = stored.third;
    text = stored.data;
}
