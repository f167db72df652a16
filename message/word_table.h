// The word table: counts of words in hashed buckets over one pool of word
// texts, its tokenizer for message text, and its text form
// ("word:count;word:count;…") in which pattern files keep word tables.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <vector>

class CWordSet;
class CHashTable;

// One counted word: the offset of its text in the table's pool and the count
// word (bits 0-27 the count modulo 2^28, bit 30 the touched flag).
struct CWordEntry {
    uint32_t wordOffset = 0;
    uint32_t countWord = 0;

    static constexpr uint32_t kCountMask = 0x0FFFFFFF;
    static constexpr uint32_t kReservedBit = 1u << 29;
    static constexpr uint32_t kTouched = 1u << 30;

    uint32_t Count() const { return countWord & kCountMask; }
    bool Touched() const { return (countWord & kTouched) != 0; }
};

// Tokenizer flags of CWordTable::AddText.
enum : int {
    kWordPairs = 1,          // also count pairs of neighbouring words
    kWordKeepShortAlnum = 2, // keep letter-and-digit tokens shorter than 9 characters
    kWordCutAtBang = 4,      // cut kept tokens after their first '!'
    kWordKeepPercent = 8,    // keep percentages and currency amounts (as 16)
    kWordKeepCurrency = 16,
    kWordMarkCapitals = 32,  // count all-capitals tokens as "_C" + token
    kWordSplitCapitals = 64, // split joined words at their capitals
    kWordExact = 512,        // count through IncrementExact
};

class CWordTable {
public:
    using Entry = CWordEntry;

    int32_t modified = 0;
    int32_t entryCount = 0;
    int32_t minLength = 2;   // a token is a word only when longer than this
    int32_t maxLength = 15;  // tokens are examined and kept up to this length
    char countSeparator = ':';
    CStr entrySeparator{";"};
    std::unique_ptr<char[]> trimSet;  // trimmed from words in the text form; null: none
    int32_t keepCase = 0;             // 0: words lower-cased, looked up without case

    // bucketCount buckets (at least 1), all empty.
    explicit CWordTable(uint32_t bucketCount);
    CWordTable(const CWordTable&) = delete;
    CWordTable& operator=(const CWordTable&) = delete;
    virtual ~CWordTable();

    // Whether the word has an entry (looked up as FindEntry does).
    virtual bool Contains(const char* word);
    virtual bool Contains(const CStr& word);
    // Adds n to the word's count, making the entry when missing; returns the
    // new count (n for a new entry).
    virtual int32_t Increment(const char* word, int32_t n);
    // As Increment, but without keep-case the caller's word is lower-cased in
    // place first and then compared exactly.
    virtual int32_t IncrementExact(char* word, int32_t n);
    // Increment(word, count) for every entry of other, bucket by bucket.
    virtual void AddTable(const CWordTable& other);
    // Copies the word (lower-cased unless keep-case) into the pool and adds
    // an entry for it in the given bucket.
    virtual Entry* AddWordAt(uint32_t bucket, const char* word, int32_t n);
    // Appends a NUL, then the word, to the pool and adds an entry for that copy.
    virtual Entry* AddWord(const char* word, int32_t n);
    // Removes the first entry, from the last one back, whose word equals the
    // word (lower-cased unless keep-case); its pool text stays. 1 when removed.
    virtual int Remove(const char* word);
    // Clears the table and rebuilds it from the text form held in text, which
    // becomes the pool (text is left empty). With update, existing entries
    // get their count set; without, an entry is loaded when low is -1, its
    // count is below low, high is -1, or its count is above high. Returns 1,
    // 0 (table untouched) when text is empty.
    virtual int ParseText(CStr& text, int update, int32_t low, int32_t high);
    // Appends "word<count separator>count<entry separator>" for every entry
    // with a count other than 0, at least minCount (-1: any), and touched or
    // all set; clears the touched flags of those written. Returns 1.
    virtual int WriteText(CStr& out, int32_t minCount, int all);
    // The entry of the word (compared last to first, exactly with keep-case,
    // without case otherwise) or null; bucket receives the word's bucket.
    virtual Entry* FindEntry(const char* word, uint32_t* bucket);
    // Appends an entry for wordInPool (text inside the pool) with count n,
    // touched; counts it and sets the modified flag.
    virtual Entry* AddEntry(uint32_t bucket, const char* wordInPool, int32_t n);
    // Lower-cases wordInPool in place (unless keep-case) and adds an entry
    // that refers to it.
    virtual Entry* AddWordInPlace(char* wordInPool, int32_t n);

    // Takes over other's settings, pool and buckets; other is left with as
    // many new empty buckets and an empty pool. Returns the bucket count.
    uint32_t TakeFrom(CWordTable& other);
    // The count of the entry whose word equals word exactly; 0 when absent.
    int32_t GetCount(const char* word) const;
    // The count through FindEntry, or kMimeNotFound when absent.
    int32_t Find(const char* word);
    void SetEntryCount(Entry* entry, int32_t n);
    // The index-th entry bucket by bucket; null beyond the last.
    Entry* GetEntry(int32_t index);
    // Empties every bucket and the pool.
    void Clear();
    int32_t GetMemSize() const;
    // The word text of an entry of this table.
    const char* WordOf(const Entry& entry) const { return pool_.data + entry.wordOffset; }
    // Every entry ordered by count, highest first (equal counts in table order).
    std::vector<const Entry*> EntriesByCount() const;
    // The bucket of a word: h = h * 131 + byte (signed, folded to lower case
    // without keep-case), then (h + 1) modulo the bucket count.
    uint32_t Hash(const char* word) const;
    uint32_t BucketCount() const { return bucketCount_; }
    // Calls visit(entry) for every entry, bucket by bucket (the order of
    // GetEntry) in one pass; visit returns false to stop early.
    template <typename Visit>
    void ForEachEntry(Visit visit) const
    {
        for (const Bucket& bucket : buckets_)
            for (const Entry& entry : bucket)
                if (!visit(entry))
                    return;
    }

    // Counts the words of text (tokenizer flags above). stopSet and
    // stopTable, when given, hold words to drop; stripMarkup removes
    // comments, "<b></b>", "</n>" and input tags first. maxTokenLength -1:
    // no limit, else longer tokens are skipped.
    void AddText(const char* text, int32_t length, const char* delimiters, const CWordSet* stopSet,
                 const CHashTable* stopTable, int stripMarkup, int32_t n, int flags,
                 int32_t maxTokenLength);

protected:
    using Bucket = std::vector<Entry>;
    // Frees the bucket array (subclasses with entries of their own extend it).
    virtual void ReleaseBuckets();

    std::vector<Bucket>& Buckets() { return buckets_; }

private:
    // Whether the bucket has been given room for entries (it is then counted
    // by GetMemSize, and keeps that room when emptied).
    static bool InUse(const Bucket& bucket) { return bucket.capacity() > 0; }
    // The bucket made ready for entries.
    Bucket& BucketAt(uint32_t bucket);
    Entry* FindExact(const char* word, uint32_t bucket);
    int32_t AddToEntry(Entry* entry, int32_t n);
    // Appends text to the pool (NUL-terminated) and returns its offset.
    uint32_t PoolAppend(const char* text);
    // Counts one token of the tokenizer (with the "_C" prefix when marked).
    void CountToken(char* token, bool markCapitals, int flags, int32_t n);

    uint32_t bucketCount_;
    std::vector<Bucket> buckets_;
    CStr pool_;
};
