/*
 * Keeps a B-tree of 64-bit entries, the key in the high bits and the reference in the low bits, in
 * fixed-size node records spread over numbered files. Changes are made to nodes on the write side
 * and stay in memory until Flush stages them in a journal and commits them; the read side has its
 * own nodes, loaded from the files. Open must come first, as it sets the masks, the order and the
 * journal. Node 1 is always the root and is held outside the caches, and a child id of 0 means no
 * child.
 */
#include "storage/bih_index.h"

#include "storage/file_io.h"
#include "storage/storage_result.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Ids start at 1, so the highest one equals the total number of node slots.
constexpr uint32_t kMaxNodeId = static_cast<uint32_t>(CBihIndex::kNodeFiles) * CBihIndex::kNodesPerFile;
constexpr int32_t kMaxDepth = 64;          // far above any real tree; ends loops in damaged files
constexpr int32_t kMaxOrder = 1 << 16;

}  // namespace

CBihIndex::~CBihIndex()
{
    // The journal exists only after Open, and Flush needs it; an index that was never opened has
    // nothing to save.
    if (journal)
        Flush();
    for (Side* side : {&write, &read}) {
        if (side->fd >= 0)
            close(side->fd);
    }
}

int32_t CBihIndex::Open(const char* folderArg, const char* prefixArg, int32_t keyWidth, int32_t orderArg)
{
    folder = folderArg ? folderArg : ".";
    prefix = prefixArg ? prefixArg : "";
    // The width must leave at least one bit for each part, and a shift by 64 would be undefined,
    // so other widths become 32.
    if (keyWidth < 1 || keyWidth > 63)
        keyWidth = 32;
    // With width 32 the shift is 32: the key part is the upper 32 bits and the reference mask
    // covers the lower 32.
    shift = 64 - keyWidth;
    keyMask = (uint64_t{1} << keyWidth) - 1;
    keyPartMask = keyMask << shift;
    referenceMask = (uint64_t{1} << shift) - 1;
    order = orderArg >= 3 && orderArg <= kMaxOrder ? orderArg : 683;
    headerPath = folder + "/" + prefix + "idx.bih";
    journal = std::make_unique<CWriteJournal>((folder + "/" + prefix + "idx.bij").c_str());
    // Recovery comes before the first read, so a commit that was cut short is dealt with before
    // the header or a node is loaded.
    CWriteJournal::Recover(journal->Path());

    ClearSide(write);
    ClearSide(read);
    write.writable = true;
    nextNodeId = 0;
    reserved = 0;
    int32_t result = kStorageOk;
    uint8_t header[12] = {};
    int fd = OpenStoreFile(headerPath.c_str(), O_RDWR);
    int64_t got = fd >= 0 ? ReadSomeAt(fd, header, sizeof header, 0) : -1;
    if (fd >= 0)
        close(fd);
    // The stored order wins over the argument, because the node records were laid out with it and
    // another order would read them at wrong offsets. A stored 0 is accepted and leaves the
    // argument's order in force.
    uint32_t storedOrder = got == 12 ? GetLE32(header + 8) : 0;
    if (got == 12 && (storedOrder == 0 || (storedOrder >= 3 && storedOrder <= kMaxOrder))) {
        nextNodeId = std::min(GetLE32(header), kMaxNodeId + 1);
        reserved = GetLE32(header + 4);
        if (storedOrder != 0)
            order = static_cast<int32_t>(storedOrder);
    } else {
        // A header that exists but is short or holds an unusable order is replaced, and the caller
        // is told. If its first four bytes could be read, the next id is kept so that existing
        // nodes stay reachable. A missing file is simply a new index and gives kStorageOk.
        if (fd >= 0) {
            result = kBihHeaderReplaced;
            if (got >= 4)
                nextNodeId = std::min(GetLE32(header), kMaxNodeId + 1);
        }
        uint8_t fresh[12];
        PutLE32(fresh, nextNodeId);
        PutLE32(fresh + 4, 0);
        PutLE32(fresh + 8, static_cast<uint32_t>(order));
        fd = OpenStoreFile(headerPath.c_str(), O_RDWR | O_CREAT | O_TRUNC);
        if (fd >= 0) {
            WriteAllAt(fd, fresh, sizeof fresh, 0);
            fdatasync(fd);
            close(fd);
        }
    }
    // After a replacement the committed id is set to a value no real id reaches, so the next
    // StageWrites stages the header even if no node changed.
    committedNextNodeId = result == kStorageOk ? nextNodeId : ~0u;
    // A next id of 2 or more means the root exists. It is loaded now because Insert takes a
    // missing write root to mean a new index.
    if (nextNodeId >= 2) {
        write.root = std::make_unique<CBihNode>(1, order);
        ReadNode(write, *write.root);
    }
    return result;
}

std::string CBihIndex::NodeFilePath(int32_t fileNumber) const
{
    // The number is written in hexadecimal with at least four digits, so file 10 is
    // "nodeidx000a.bix" after the prefix.
    char name[32];
    std::snprintf(name, sizeof name, "nodeidx%04x.bix", static_cast<unsigned>(fileNumber));
    return folder + "/" + prefix + name;
}

uint64_t CBihIndex::Pack(uint64_t key, uint64_t reference) const
{
    // With width 32, key 5 and reference 7 give 0x0000000500000007. Bits of either value that do
    // not fit its part are cut off.
    return ((key & keyMask) << shift) + (reference & referenceMask);
}

int32_t CBihIndex::Position(const CBihNode& node, uint64_t key) const
{
    // The result counts the entries whose key is not above the wanted one, and is also the index
    // of the child to go down to. For keys 10, 20, 30, a search for 20 gives 2 and for 5 gives 0.
    // An equal key therefore sits at position - 1, where the callers look for it.
    if (node.count == 0 || key < KeyOf(node.entries[0]))
        return 0;
    auto end = node.entries.begin() + node.count;
    auto past = std::upper_bound(node.entries.begin(), end, key,
                                 [this](uint64_t wanted, uint64_t entry) { return wanted < KeyOf(entry); });
    return static_cast<int32_t>(past - node.entries.begin());
}

void CBihIndex::ClearSide(Side& side)
{
    // The id map holds plain pointers into the cache, so the two must be emptied together. Changes
    // on this side that were not staged are lost.
    side.root.reset();
    side.cache.clear();
    side.byId.clear();
}

bool CBihIndex::ReadNode(Side& side, CBihNode& node)
{
    // Ids start at 1, hence the minus one. Each side keeps one file open at a time and changes it
    // when a node lies in another file.
    int32_t fileNumber = static_cast<int32_t>((node.id - 1) / kNodesPerFile);
    if (side.fileNumber != fileNumber || side.fd < 0) {
        if (side.fd >= 0)
            close(side.fd);
        side.fd = OpenStoreFile(NodeFilePath(fileNumber).c_str(), side.writable ? O_RDWR : O_RDONLY);
        side.fileNumber = fileNumber;
    }
    // The node is emptied first, so every early return below leaves it without entries or
    // children.
    node.count = 0;
    std::fill(node.entries.begin(), node.entries.end(), 0);
    std::fill(node.children.begin(), node.children.end(), 0);
    if (side.fd < 0)
        return side.writable;   // a node file not written yet holds empty nodes
    std::vector<uint8_t> record(static_cast<size_t>(RecordSize()));
    int64_t offset = static_cast<int64_t>((node.id - 1) % kNodesPerFile) * RecordSize();
    int64_t got = ReadSomeAt(side.fd, record.data(), RecordSize(), offset);
    if (got < 0)
        return false;
    if (got < 4 + 4 * order)
        return true;   // beyond the end of the file: an empty node
    int64_t count = GetLE32(record.data());
    // A record at the end of a file may be short, since just the used entries are written. With
    // order 5 the count and children take 24 bytes, so 40 bytes read hold 2 whole entries.
    int64_t whole = (got - 4 - 4 * order) / 8;
    // A count beyond the node's capacity or the bytes present is cut down. On the write side the
    // node is marked as changed, so the next flush stores the corrected count.
    if (count > order - 1 || count > whole) {
        count = std::min<int64_t>(std::min<int64_t>(count, order - 1), whole);
        node.modified = side.writable;
    }
    node.count = static_cast<int32_t>(count);
    if (node.count > 0) {
        // A node with n entries has n + 1 children, hence the inclusive bound.
        for (int32_t i = 0; i <= node.count; ++i)
            node.children[i] = GetLE32(record.data() + 4 + 4 * i);
        for (int32_t i = 0; i < node.count; ++i)
            node.entries[i] = GetLE64(record.data() + 4 + 4 * order + 8 * i);
    }
    return true;
}

bool CBihIndex::DropOne(Side& side)
{
    // The search runs from the end of the cache. Changed nodes hold data that is not staged yet
    // and pinned ones are in use by Insert, so neither may go. False means there was nothing to
    // drop.
    for (size_t i = side.cache.size(); i-- > 0;) {
        CBihNode& old = *side.cache[i];
        if (old.modified || old.pins > 0)
            continue;
        // The map entry goes first, because erasing the cache element frees the node that old
        // refers to.
        side.byId.erase(old.id);
        side.cache.erase(side.cache.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

void CBihIndex::AddToCache(Side& side, std::unique_ptr<CBihNode> node, int32_t limit)
{
    // The limit is soft: if no node can be dropped, the new one is added all the same and the
    // cache grows past it, which is what CacheFull reports for the write side.
    if (static_cast<int32_t>(side.cache.size()) >= limit)
        DropOne(side);
    // The map is filled before the move, after which node would be null.
    side.byId[node->id] = node.get();
    side.cache.push_back(std::move(node));
}

CBihNode* CBihIndex::Load(Side& side, uint32_t id)
{
    // Zero is the missing child of a leaf; an id not handed out yet is treated alike, so a search
    // ends there.
    if (id == 0 || id >= nextNodeId)
        return nullptr;
    if (id == 1) {
        if (!side.root) {
            auto root = std::make_unique<CBihNode>(1, order);
            if (!ReadNode(side, *root))
                return nullptr;
            side.root = std::move(root);
        }
        return side.root.get();
    }
    auto found = side.byId.find(id);
    if (found != side.byId.end())
        return found->second;
    auto node = std::make_unique<CBihNode>(id, order);
    if (!ReadNode(side, *node))
        return nullptr;
    CBihNode* loaded = node.get();
    // The returned pointer holds until a later load or new node drops it; a caller that needs it
    // longer must pin the node.
    AddToCache(side, std::move(node), side.writable ? kWriteCacheNodes : kReadCacheNodes);
    return loaded;
}

uint64_t CBihIndex::FindIn(Side& side, uint64_t key)
{
    // Inner nodes hold real entries as well, so a search can end at any level. Zero means not
    // found, and an entry stored with reference 0 looks the same to the caller.
    key &= keyMask;
    CBihNode* node = Load(side, 1);
    for (int32_t depth = 0; node && depth < kMaxDepth; ++depth) {
        int32_t position = Position(*node, key);
        if (position > 0 && KeyOf(node->entries[position - 1]) == key)
            return ReferenceOf(node->entries[position - 1]);
        node = Load(side, node->children[position]);
    }
    return 0;
}

uint64_t CBihIndex::Find(uint64_t key)
{
    // The write side includes changes that are not flushed yet.
    return FindIn(write, key);
}

uint64_t CBihIndex::FindRead(uint64_t key)
{
    // The read side gets its nodes from the files, so changes still held in write nodes do not
    // show here.
    return FindIn(read, key);
}

void CBihIndex::WriteHeaderWord()
{
    int fd = OpenStoreFile(headerPath.c_str(), O_RDWR | O_CREAT);
    if (fd < 0)
        return;
    // Just the first four bytes are replaced, directly and not through the journal; the rest of
    // the header stays as it is.
    uint8_t word[4];
    PutLE32(word, nextNodeId);
    WriteAllAt(fd, word, sizeof word, 0);
    close(fd);
}

CBihNode* CBihIndex::NewNode()
{
    // Below 2 there is no root yet, and above the maximum the ids are used up. Insert checks for
    // enough ids before it splits, because the split code uses the result without a null test.
    if (nextNodeId < 2 || nextNodeId > kMaxNodeId)
        return nullptr;
    auto node = std::make_unique<CBihNode>(nextNodeId++, order);
    // Marking it as changed before it enters the cache keeps it from being dropped while it is
    // filled, and gets it staged later.
    node->modified = true;
    CBihNode* made = node.get();
    AddToCache(write, std::move(node), kWriteCacheNodes);
    WriteHeaderWord();
    return made;
}

void CBihIndex::InsertAt(CBihNode& node, int32_t position, uint64_t entry, uint32_t rightChild)
{
    // Both loops run from the end so that no value is overwritten before it has moved. The child
    // at position stays as the left neighbour of the new entry, and rightChild goes just after it.
    for (int32_t i = node.count; i > position; --i)
        node.entries[i] = node.entries[i - 1];
    for (int32_t i = node.count + 1; i > position + 1; --i)
        node.children[i] = node.children[i - 1];
    node.entries[position] = entry;
    node.children[position + 1] = rightChild;
    ++node.count;
    node.modified = true;
}

void CBihIndex::SplitChild(CBihNode& parent, CBihNode& node)
{
    // With order 683 a full node has 682 entries: 340 stay, entry 340 moves up to the parent and
    // 341 go to the new right node.
    int32_t keep = order / 2 - 1;
    // A new node may push others out of the cache; parent and node survive this because Insert has
    // pinned them.
    CBihNode* right = NewNode();
    uint64_t middle = node.entries[keep];
    right->count = node.count - keep - 1;
    for (int32_t i = 0; i < right->count; ++i)
        right->entries[i] = node.entries[keep + 1 + i];
    for (int32_t i = 0; i <= right->count; ++i)
        right->children[i] = node.children[keep + 1 + i];
    for (int32_t i = keep; i < node.count; ++i)
        node.entries[i] = 0;
    for (int32_t i = keep + 1; i <= node.count; ++i)
        node.children[i] = 0;
    node.count = keep;
    node.modified = true;
    // The left half keeps its id, so the parent's existing child link stays right and just the
    // middle entry and the new node are added.
    InsertAt(parent, Position(parent, KeyOf(middle)), middle, right->id);
}

void CBihIndex::SplitRoot()
{
    // The root must keep id 1, so its halves move into two new nodes and it is refilled with the
    // middle entry. This is the one place where the tree gets deeper.
    CBihNode& root = *write.root;
    int32_t keep = order / 2 - 1;
    CBihNode* left = NewNode();
    CBihNode* right = NewNode();
    left->count = keep;
    for (int32_t i = 0; i < keep; ++i)
        left->entries[i] = root.entries[i];
    for (int32_t i = 0; i <= keep; ++i)
        left->children[i] = root.children[i];
    right->count = root.count - keep - 1;
    for (int32_t i = 0; i < right->count; ++i)
        right->entries[i] = root.entries[keep + 1 + i];
    for (int32_t i = 0; i <= right->count; ++i)
        right->children[i] = root.children[keep + 1 + i];
    uint64_t middle = root.entries[keep];
    std::fill(root.entries.begin(), root.entries.end(), 0);
    std::fill(root.children.begin(), root.children.end(), 0);
    root.entries[0] = middle;
    root.children[0] = left->id;
    root.children[1] = right->id;
    root.count = 1;
    root.modified = true;
}

uint64_t CBihIndex::Insert(uint64_t key, uint64_t reference)
{
    key &= keyMask;
    uint64_t entry = Pack(key, reference);
    // Id 1 is taken for the root without NewNode, which refuses to work until the next id is at
    // least 2.
    if (!write.root) {
        write.root = std::make_unique<CBihNode>(1, order);
        nextNodeId = std::max<uint32_t>(nextNodeId, 2);
        WriteHeaderWord();
    }
    CBihNode* node = write.root.get();
    if (node->count == 0) {
        node->entries[0] = entry;
        node->count = 1;
        node->modified = true;
        return 0;
    }
    std::vector<CBihNode*> path;
    uint64_t answer = 0;
    bool store = false;
    int32_t position = 0;
    while (node && static_cast<int32_t>(path.size()) < kMaxDepth) {
        // Pinning keeps the whole path in memory while children are loaded, since a split may have
        // to go back up through every node on it.
        node->pins++;
        path.push_back(node);
        position = Position(*node, key);
        // An existing key keeps its reference, which is returned. An entry whose reference is 0
        // counts as free and is filled in place, so 0 is returned and the tree keeps its shape.
        if (position > 0 && KeyOf(node->entries[position - 1]) == key) {
            uint64_t& found = node->entries[position - 1];
            answer = ReferenceOf(found);
            if (answer == 0) {
                found = entry;
                node->modified = true;
            }
            node = nullptr;
            break;
        }
        // No child at this position means the node is where the new entry belongs.
        uint32_t child = node->children[position];
        if (child == 0) {
            store = true;
            break;
        }
        node = Load(write, child);
    }
    // A split of every node on the path takes one node per level and one more at the root.
    if (store && node->count + 1 >= order - 1 && nextNodeId + path.size() + 1 > kMaxNodeId + 1)
        store = false;
    if (store) {
        InsertAt(*node, position, entry, 0);
        // Splitting runs from the leaf upwards and stops at the first node with room, because a
        // split adds just one entry to its parent. Afterwards each node on the path has fewer than
        // order - 1 entries.
        for (size_t i = path.size(); i-- > 0;) {
            if (path[i]->count < order - 1)
                break;
            if (i == 0)
                SplitRoot();
            else
                SplitChild(*path[i - 1], *path[i]);
        }
    }
    // The pins are released after the last split, since the splits themselves create nodes and
    // could drop unpinned ones.
    for (CBihNode* pinned : path)
        pinned->pins--;
    return answer;
}

uint64_t CBihIndex::Update(uint64_t key, uint64_t reference)
{
    key &= keyMask;
    CBihNode* node = Load(write, 1);
    for (int32_t depth = 0; node && depth < kMaxDepth; ++depth) {
        int32_t position = Position(*node, key);
        if (position > 0 && KeyOf(node->entries[position - 1]) == key) {
            uint64_t& found = node->entries[position - 1];
            uint64_t previous = ReferenceOf(found);
            // The key bits stay and just the reference bits are replaced. Setting reference 0
            // makes Find report the key as missing and lets Insert fill it again. A key that is
            // not in the tree is not added.
            found = (found & keyPartMask) | (reference & referenceMask);
            node->modified = true;
            return previous;
        }
        node = Load(write, node->children[position]);
    }
    return 0;
}

bool CBihIndex::CacheFull() const
{
    // This becomes true when so many nodes are changed or pinned that none could be dropped; a
    // Flush makes the changed ones droppable again.
    return static_cast<int32_t>(write.cache.size()) > kWriteCacheNodes;
}

void CBihIndex::SortCache()
{
    // Sorting moves just the owning pointers, not the nodes, so the pointers in the id map stay
    // valid.
    std::sort(write.cache.begin(), write.cache.end(),
              [](const std::unique_ptr<CBihNode>& a, const std::unique_ptr<CBihNode>& b) { return a->id < b->id; });
}

void CBihIndex::EncodeNode(const CBihNode& node, std::string& out) const
{
    // All child slots are written but just the used entries, so entries start at a fixed offset,
    // as ReadNode expects. Order 5 with 2 entries gives 4 + 20 + 16 = 40 bytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(4 + 4 * order + 8 * node.count), 0);
    PutLE32(bytes.data(), static_cast<uint32_t>(node.count));
    if (node.count > 0) {
        for (int32_t i = 0; i < order; ++i)
            PutLE32(bytes.data() + 4 + 4 * i, node.children[i]);
        for (int32_t i = 0; i < node.count; ++i)
            PutLE64(bytes.data() + 4 + 4 * order + 8 * i, node.entries[i]);
    }
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void CBihIndex::StageWrites(CWriteJournal& target)
{
    std::vector<CBihNode*> changed;
    if (write.root && write.root->modified)
        changed.push_back(write.root.get());
    for (auto& node : write.cache) {
        if (node->modified)
            changed.push_back(node.get());
    }
    // The next id can change without a changed node, and then the header alone is staged.
    if (changed.empty() && nextNodeId == committedNextNodeId)
        return;
    // Ids grow with file number and offset, so the writes go forward through the files.
    std::sort(changed.begin(), changed.end(), [](const CBihNode* a, const CBihNode* b) { return a->id < b->id; });
    std::string bytes;
    for (CBihNode* node : changed) {
        EncodeNode(*node, bytes);
        int32_t fileNumber = static_cast<int32_t>((node->id - 1) / kNodesPerFile);
        int64_t offset = static_cast<int64_t>((node->id - 1) % kNodesPerFile) * RecordSize();
        target.Stage(NodeFilePath(fileNumber).c_str(), offset, bytes.data(), static_cast<int32_t>(bytes.size()));
        // The mark is cleared on staging, not on commit, so the caller must commit target; later
        // calls will not stage this node again unless it changes.
        node->modified = false;
    }
    uint8_t header[12];
    PutLE32(header, nextNodeId);
    PutLE32(header + 4, reserved);
    PutLE32(header + 8, static_cast<uint32_t>(order));
    target.Stage(headerPath.c_str(), 0, header, sizeof header);
    committedNextNodeId = nextNodeId;
}

int32_t CBihIndex::Flush()
{
    // The read side's nodes would be out of date after the commit, so they are dropped and loaded
    // again when next needed.
    ClearSide(read);
    SortCache();
    StageWrites(*journal);
    int32_t result = journal->Commit();
    // Trimming waits until after the commit, because a dropped node is read back from its file.
    // The cache was sorted by id and DropOne works from the end, so the lowest ids are kept.
    while (static_cast<int32_t>(write.cache.size()) > kWriteCacheKeptAfterFlush && DropOne(write)) {
    }
    return result;
}
