// One stored piece of a message in a folder's entry store: the envelope
// sender and received time on a message's first piece, up to 131,064 raw
// bytes of the message (compressed or raw), and the link to the piece that
// continues it.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/text_buffer.h"

#include <cstdint>
#include <memory>
#include <string>

class CStoreEntry;

class CMessageCacheEntry {
public:
    // The most raw message bytes one entry holds.
    static constexpr int32_t kMaxPiece = 0x1FFF8;
    // Entries are 512-byte blocks; the entry marker takes the first 4 bytes.
    static constexpr int32_t kBlockSize = 512;

    uint64_t id = 0;        // block number of the entry (0: not stored)
    uint64_t link = 0;      // blocks from this entry to its continuation; 0 ends the message
    std::string name;       // envelope sender on the first entry, empty after
    uint32_t time = 0;      // received time on the first entry, 0 after
    std::string text;       // the stored bytes, raw or a compressed string

    // Text length + name length (at most 254) + 17.
    int64_t GetStoredSize() const;
    // Blocks the entry takes with its marker.
    uint64_t BlockCount() const;
    // The stored bytes, expanded when they are a compressed string: true when
    // they were. Bytes that carry the tag but do not expand are copied as they are.
    bool GetText(CStr& out) const;
    // The stored bytes as they are; true when they carry the compressed tag.
    bool GetCompressedText(CStr& out) const;
    bool IsCompressed() const;
    // GetText, cut at the end of the header block (see the definition), and
    // the header fields split out of it. out keeps the text the fields point into.
    std::unique_ptr<CTextBuffer> ParseHeaders(CStr& out) const;
    // Sets name, time and text; compresses the text when asked.
    void SetText(int32_t length, const char* data, const char* senderName, uint32_t receivedTime, bool compress);
    // Name, time and text of source: expanded with compress clear, else the
    // stored bytes, compressed when they are not compressed already.
    void CopyFrom(const CMessageCacheEntry& source, bool compress);
    // Compresses the text in place when it is not compressed yet.
    void Compress();

    // Conversions to and from the entry store's record.
    std::unique_ptr<CStoreEntry> ToStoreEntry() const;
    void FromStoreEntry(const CStoreEntry& stored);
};
