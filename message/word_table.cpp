// The word table's entries, pool and text form.
#include "message/word_table.h"

#include "foundation/text/text_shape.h"
#include "foundation/text/tokens.h"
#include "message/mime_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Counts words in hashed buckets whose entries hold a number and an offset into one shared pool of
// texts. A lookup hashes the word and scans its bucket from the back; an addition puts the text in
// the pool, then AddEntry records its offset. ParseText instead makes the given text the pool and
// cuts it up in place, and WriteText turns entries back into such text. Offsets mean something
// only with their own pool, and bucket positions only with the bucket count they were hashed by,
// so these must change together.
char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The capacity a bucket is made with.
constexpr size_t kFirstBucketCapacity = 8;

// The test of c matters because strchr also finds a set's closing NUL: without it, a trim loop
// would run past the end of a word.
bool InSet(const char* set, char c)
{
    return set && c && std::strchr(set, c) != nullptr;
}

}  // namespace

// At least one bucket, since Hash divides by the bucket count.
CWordTable::CWordTable(uint32_t bucketCount) : bucketCount_(bucketCount ? bucketCount : 1)
{
    buckets_.resize(bucketCount_);
}

CWordTable::~CWordTable()
{
    CWordTable::ReleaseBuckets();
}

void CWordTable::ReleaseBuckets()
{
    buckets_.clear();
}

uint32_t CWordTable::Hash(const char* word) const
{
    uint32_t h = 0;
    for (const char* p = word; *p; ++p) {
        const char c = keepCase ? *p : FoldAscii(*p);
        // The byte is read as signed whatever the platform's char is, so a word gets the same
        // bucket everywhere: 0xE9 adds -23 modulo 2^32. For "ab", 97 * 131 + 98 = 12805, which
        // gives bucket 6 of 100 after the final + 1.
        h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return (h + 1u) % bucketCount_;
}

CWordTable::Bucket& CWordTable::BucketAt(uint32_t bucket)
{
    Bucket& slot = buckets_[bucket % bucketCount_];
    // A bucket is in use once it has room: for its first entries without
    // growing (AddEntry grows a bucket once fewer than five places are free).
    if (!InUse(slot))
        slot.reserve(kFirstBucketCapacity);
    return slot;
}

bool CWordTable::Contains(const char* word)
{
    uint32_t bucket = 0;
    return word && FindEntry(word, &bucket) != nullptr;
}

bool CWordTable::Contains(const CStr& word)
{
    return word.data && Contains(word.data);
}

// Sets bucket even when the word is missing, so that Increment can add it without hashing again.
// The word must not be null.
CWordTable::Entry* CWordTable::FindEntry(const char* word, uint32_t* bucket)
{
    const uint32_t index = Hash(word);
    if (bucket)
        *bucket = index;
    Bucket* entries = &buckets_[index];
    // Duplicates can exist, as AddWord and AddWordAt don't look for an earlier entry; going
    // backwards, the newest one in the bucket wins.
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        const char* text = WordOf(*it);
        if (keepCase ? std::strcmp(text, word) == 0 : strcasecmp(text, word) == 0)
            return &*it;
    }
    return nullptr;
}

CWordTable::Entry* CWordTable::FindExact(const char* word, uint32_t bucket)
{
    Bucket* entries = &buckets_[bucket];
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        if (std::strcmp(WordOf(*it), word) == 0)
            return &*it;
    return nullptr;
}

int32_t CWordTable::AddToEntry(Entry* entry, int32_t n)
{
    // Unsigned arithmetic lets a negative n subtract: 5 and -2 give 3. Below zero the count wraps
    // within 28 bits, so 1 and -2 give 0x0FFFFFFF.
    const uint32_t count = (entry->Count() + static_cast<uint32_t>(n)) & Entry::kCountMask;
    entry->countWord = (entry->countWord & ~Entry::kCountMask) | count | Entry::kTouched;
    return static_cast<int32_t>(count);
}

int32_t CWordTable::Increment(const char* word, int32_t n)
{
    uint32_t bucket = 0;
    if (Entry* entry = FindEntry(word, &bucket))
        return AddToEntry(entry, n);
    AddWordAt(bucket, word, n);
    return n;
}

// The word must be writable. Once lower-cased, it matches stored words byte for byte, so FindExact
// suffices.
int32_t CWordTable::IncrementExact(char* word, int32_t n)
{
    if (!keepCase)
        StrLower(word);
    const uint32_t bucket = Hash(word);
    if (Entry* entry = FindExact(word, bucket))
        return AddToEntry(entry, n);
    AddWordAt(bucket, word, n);
    return n;
}

void CWordTable::AddTable(const CWordTable& other)
{
    for (const Bucket& bucket : other.buckets_)
        for (const Entry& entry : bucket)
            Increment(other.WordOf(entry), static_cast<int32_t>(entry.Count()));
}

uint32_t CWordTable::PoolAppend(const char* text)
{
    const uint32_t offset = static_cast<uint32_t>(pool_.length);
    // The NUL is appended and counted too, so the next text starts after it: with a pool length of
    // 10, "cat" gets offset 10 and leaves a length of 14.
    pool_.AppendRaw(static_cast<int32_t>(std::strlen(text)) + 1, text);
    return offset;
}

CWordTable::Entry* CWordTable::AddWordAt(uint32_t bucket, const char* word, int32_t n)
{
    const uint32_t offset = PoolAppend(word);
    if (!keepCase)
        StrLower(pool_.data + offset);
    // The address is worked out from the offset after appending, because growth may move the pool.
    return AddEntry(bucket, pool_.data + offset, n);
}

CWordTable::Entry* CWordTable::AddWord(const char* word, int32_t n)
{
    // Ends whatever text the pool finishes with, so that the new word can't run on from it.
    pool_.AppendRaw(1, "");
    const uint32_t offset = PoolAppend(word);
    char* copy = pool_.data + offset;
    if (!keepCase)
        StrLower(copy);
    return AddEntry(Hash(copy), copy, n);
}

CWordTable::Entry* CWordTable::AddWordInPlace(char* wordInPool, int32_t n)
{
    if (!keepCase)
        StrLower(wordInPool);
    return AddEntry(Hash(wordInPool), wordInPool, n);
}

CWordTable::Entry* CWordTable::AddEntry(uint32_t bucket, const char* wordInPool, int32_t n)
{
    // A new bucket has room for 8, so the fifth entry finds only 4 places free and asks for 16.
    Bucket& entries = BucketAt(bucket);
    // Grow by the smaller of the capacity and 2048 once fewer than four free
    // places would remain.
    if (entries.capacity() - entries.size() < 5)
        entries.reserve(entries.capacity() + std::min<size_t>(entries.capacity(), 2048));
    Entry entry;
    // An offset stays right when the pool's buffer moves, where a pointer would not. wordInPool
    // must therefore point into this pool.
    entry.wordOffset = static_cast<uint32_t>(wordInPool - pool_.data);
    entry.countWord = (static_cast<uint32_t>(n) & Entry::kCountMask) | Entry::kTouched;
    entries.push_back(entry);
    ++entryCount;
    modified = 1;
    // The pointer holds only until this bucket next grows or loses an entry.
    return &entries.back();
}

int CWordTable::Remove(const char* word)
{
    // Lower-casing is done on a copy, leaving the caller's word unchanged.
    CStr copy(word);
    if (!copy.data)
        return 0;
    if (!keepCase)
        StrLower(copy.data);
    const uint32_t bucket = Hash(copy.data);
    Bucket* entries = &buckets_[bucket];
    for (size_t i = entries->size(); i-- > 0;) {
        if (std::strcmp(WordOf((*entries)[i]), copy.data) == 0) {
            entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
            --entryCount;
            return 1;
        }
    }
    return 0;
}

uint32_t CWordTable::TakeFrom(CWordTable& other)
{
    keepCase = other.keepCase;
    entryCount = other.entryCount;
    minLength = other.minLength;
    maxLength = other.maxLength;
    countSeparator = other.countSeparator;
    entrySeparator.Set(other.entrySeparator.length, other.entrySeparator.data);
    ReleaseBuckets();
    // Buckets, bucket count and pool move as one set, or hashes and offsets would no longer fit.
    buckets_ = std::move(other.buckets_);
    bucketCount_ = other.bucketCount_;
    pool_.MoveFrom(other.pool_);
    other.buckets_.clear();
    // Gives other its buckets back, since its lookups index them without checking.
    other.buckets_.resize(other.bucketCount_);
    other.entryCount = 0;
    return bucketCount_;
}

// Without keep-case the hash folds case but the comparison doesn't, so "Cat" reaches the bucket of
// "cat" and still yields 0. Pass such words in lower case.
int32_t CWordTable::GetCount(const char* word) const
{
    const Bucket* entries = &buckets_[Hash(word)];
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        if (std::strcmp(WordOf(*it), word) == 0)
            return static_cast<int32_t>(it->Count());
    return 0;
}

// Unlike GetCount, tells a missing word from one whose count is 0.
int32_t CWordTable::Find(const char* word)
{
    uint32_t bucket = 0;
    const Entry* entry = FindEntry(word, &bucket);
    return entry ? static_cast<int32_t>(entry->Count()) : kMimeNotFound;
}

void CWordTable::SetEntryCount(Entry* entry, int32_t n)
{
    entry->countWord = (entry->countWord & ~Entry::kCountMask) |
                       (static_cast<uint32_t>(n) & Entry::kCountMask) | Entry::kTouched;
}

CWordTable::Entry* CWordTable::GetEntry(int32_t index)
{
    if (index < 0)
        return nullptr;
    for (Bucket& bucket : buckets_) {
        if (static_cast<size_t>(index) < bucket.size())
            return &bucket[static_cast<size_t>(index)];
        // With buckets of 2, 0 and 3 entries, index 3 becomes 1 and selects the second entry of
        // the third bucket.
        index -= static_cast<int32_t>(bucket.size());
    }
    return nullptr;
}

void CWordTable::Clear()
{
    // Emptied buckets keep their capacity, so GetMemSize still counts them as in use.
    for (Bucket& bucket : buckets_)
        bucket.clear();
    entryCount = 0;
    pool_.length = 0;
    if (pool_.data)
        pool_.data[0] = 0;
}

int32_t CWordTable::GetMemSize() const
{
    int32_t size = 80 + entrySeparator.length + pool_.capacity;
    if (trimSet)
        size += static_cast<int32_t>(std::strlen(trimSet.get()));
    for (const Bucket& bucket : buckets_)
        if (InUse(bucket))
            size += 24 + 12 * static_cast<int32_t>(bucket.size());
    return size;
}

std::vector<const CWordTable::Entry*> CWordTable::EntriesByCount() const
{
    // The pointers refer into the buckets, so adding or removing entries can invalidate them.
    std::vector<const Entry*> entries;
    for (const Bucket& bucket : buckets_)
        for (const Entry& entry : bucket)
            entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry* a, const Entry* b) { return a->Count() > b->Count(); });
    return entries;
}

int CWordTable::WriteText(CStr& out, int32_t minCount, int all)
{
    const char* trim = trimSet.get();
    for (Bucket& bucket : buckets_) {
        for (Entry& entry : bucket) {
            const uint32_t count = entry.Count();
            if (count == 0 || (minCount != -1 && count < static_cast<uint32_t>(minCount)))
                continue;
            if (!entry.Touched() && !all)
                continue;
            const char* word = WordOf(entry);
            size_t length = std::strlen(word);
            // Trimming moves only the local pointer and length; the pool text stays as it is. With
            // trim set " ", " spam" counted 3 is written as "spam:3;".
            if (trim) {
                while (length > 0 && InSet(trim, *word)) {
                    ++word;
                    --length;
                }
                while (length > 0 && InSet(trim, word[length - 1]))
                    --length;
            }
            out.AppendRaw(static_cast<int32_t>(length), word);
            out.AppendChar(countSeparator);
            out.AppendInt(static_cast<int32_t>(count));
            out.AppendRaw(entrySeparator.length, entrySeparator.data);
            // A later call without all then skips this entry until its count is set or added to
            // again.
            entry.countWord &= ~Entry::kTouched;
        }
    }
    return 1;
}

int CWordTable::ParseText(CStr& text, int update, int32_t low, int32_t high)
{
    if (!text.data || text.length == 0)
        return 0;
    Clear();
    // Entries will point straight into this buffer, so words are cut by writing NULs and not
    // copied.
    pool_.MoveFrom(text);
    const char* trim = trimSet.get();
    char* state = nullptr;
    const char* delimiters = entrySeparator.length ? entrySeparator.data : ";";
    for (char* piece = NextToken(pool_.data, delimiters, &state); piece;
         piece = NextToken(nullptr, delimiters, &state)) {
        char* word = piece;
        int32_t count = 0;
        // The first separator ends the word; a piece without one gets count 0.
        char* mark = std::strchr(piece, countSeparator);
        if (trim) {
            while (InSet(trim, *word))
                ++word;
            if (mark) {
                count = static_cast<int32_t>(std::strtol(mark + 1, nullptr, 10));
                // Cuts at the last character to keep, not at the mark: with trim set " ", " spam
                // :3" becomes "spam" with count 3.
                char* end = mark;
                while (end > word && InSet(trim, end[-1]))
                    --end;
                *end = 0;
            }
        } else if (mark) {
            *mark = 0;
            count = static_cast<int32_t>(std::strtol(mark + 1, nullptr, 10));
        }
        if (update) {
            // As the table was cleared, an entry found here came from earlier in the same text:
            // "a:1;a:4" leaves one entry with 4, where loading without update makes two.
            uint32_t bucket = 0;
            if (Entry* entry = FindEntry(word, &bucket))
                SetEntryCount(entry, count);
            else
                AddWordInPlace(word, count);
        } else if (low == -1 || count < low || high == -1 || count > high) {
            // The range names what is left out: low 2 and high 5 drop counts 2 to 5 and load 1 and
            // 6.
            AddWordInPlace(word, count);
        }
    }
    // AddEntry set the flag for each loaded word, though the table now only mirrors its text.
    modified = 0;
    return 1;
}
