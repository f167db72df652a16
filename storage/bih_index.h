// The on-disk B-tree that maps keys of b bits to references of 64 - b bits
// (slot ids of the entry store). Nodes of order m live in records of
// 12 m - 4 bytes, 8192 to a node file "<folder>/<prefix>nodeidx%04x.bix";
// the header "<folder>/<prefix>idx.bih" holds the next node id, a reserved
// word and the order.
//
// Durability: nodes change in memory; Flush writes every changed node and
// the header through a write journal ("<prefix>idx.bij"), so after a crash
// the files hold the tree of the last completed Flush (or commit of the
// entry store the index belongs to). Open applies a complete journal left
// by a crash first.
#pragma once

#include "storage/bih_node.h"
#include "storage/journal_stager.h"
#include "storage/write_journal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CBihIndex : public CJournalStager {
public:
    static constexpr int32_t kNodesPerFile = 8192;
    static constexpr int32_t kNodeFiles = 4096;
    static constexpr int32_t kWriteCacheNodes = 512;
    static constexpr int32_t kWriteCacheKeptAfterFlush = 384;
    static constexpr int32_t kReadCacheNodes = 128;

    CBihIndex() = default;
    CBihIndex(const CBihIndex&) = delete;
    CBihIndex& operator=(const CBihIndex&) = delete;
    ~CBihIndex() override;

    // Sets the packing for keyWidth bits (1 to 63) and reads the header; a
    // stored order (3 or more) replaces the given one. A missing header is
    // created. kStorageOk, or kBihHeaderReplaced when a header was there but
    // short or damaged (it is rewritten with the given order).
    int32_t Open(const char* folder, const char* prefix, int32_t keyWidth, int32_t order);
    // The key's reference, 0 when absent; through the write-side cache.
    uint64_t Find(uint64_t key);
    // The same through the read-side cache, which never holds changed nodes.
    uint64_t FindRead(uint64_t key);
    // Stores key -> reference: 0 when stored (also when the key held the
    // reference 0), or the key's existing non-zero reference, unchanged.
    // Also 0, storing nothing, when a node below cannot be read or the
    // index has no node ids left.
    uint64_t Insert(uint64_t key, uint64_t reference);
    // Replaces the key's reference: the previous one, or 0 when the key is
    // absent (nothing is inserted). Updating to 0 removes the value.
    uint64_t Update(uint64_t key, uint64_t reference);
    // Sorts the write-side cache by node id.
    void SortCache();
    // Commits every changed node and the header (nothing when nothing
    // changed); kStorageOk or kJournalFailed.
    int32_t Flush();
    bool CacheFull() const;

    void StageWrites(CWriteJournal& journal) override;

    int32_t Order() const { return order; }
    uint32_t NextNodeId() const { return nextNodeId; }
    uint64_t KeyOf(uint64_t entry) const { return (entry & keyPartMask) >> shift; }
    uint64_t ReferenceOf(uint64_t entry) const { return entry & referenceMask; }
    const char* JournalPath() const { return journal ? journal->Path() : ""; }

private:
    struct Side {
        std::unique_ptr<CBihNode> root;
        std::vector<std::unique_ptr<CBihNode>> cache;
        std::unordered_map<uint32_t, CBihNode*> byId;
        int fd = -1;
        int32_t fileNumber = -1;
        bool writable = false;
    };

    std::string folder;
    std::string prefix;
    std::string headerPath;
    int32_t shift = 36;
    uint64_t keyMask = 0;
    uint64_t keyPartMask = 0;
    uint64_t referenceMask = 0;
    int32_t order = 683;
    uint32_t nextNodeId = 0;
    uint32_t committedNextNodeId = 0;   // the next node id the last commit wrote (or Open read)
    uint32_t reserved = 0;
    Side write;
    Side read;
    std::unique_ptr<CWriteJournal> journal;

    int32_t RecordSize() const { return 12 * order - 4; }
    std::string NodeFilePath(int32_t fileNumber) const;
    uint64_t Pack(uint64_t key, uint64_t reference) const;
    int32_t Position(const CBihNode& node, uint64_t key) const;
    uint64_t FindIn(Side& side, uint64_t key);
    // The node of the given id on a side: from its root or cache, else read
    // from its file (absent: null). Write-side nodes of a file not yet
    // written read as empty.
    CBihNode* Load(Side& side, uint32_t id);
    bool ReadNode(Side& side, CBihNode& node);
    // Drops the last cached node that is neither changed nor pinned; false
    // when there is none.
    bool DropOne(Side& side);
    void AddToCache(Side& side, std::unique_ptr<CBihNode> node, int32_t limit);
    void ClearSide(Side& side);
    CBihNode* NewNode();
    void WriteHeaderWord();
    void InsertAt(CBihNode& node, int32_t position, uint64_t entry, uint32_t rightChild);
    void SplitRoot();
    // Splits node, whose parent is parent, moving the middle entry up; false
    // when no node id is left.
    void SplitChild(CBihNode& parent, CBihNode& node);
    void EncodeNode(const CBihNode& node, std::string& out) const;
};
