// Settings files of sections and name=value lines, held in memory in file
// order so that they are written back as they were read.
//
// A file is a series of "[name]" blocks; each line of a block is a key, "=",
// and a value taken byte for byte (nothing trimmed, further "=" belong to the
// value). Lines without "=" (comments, remarks) are kept in place and written
// back; lines that begin with "=" are dropped. A section a file names
// again continues the file's first block of that name (its lines are
// written there), so that a block appended to a file adds to it rather than
// hiding what stood before; of a key given twice in a section the later
// line is read.
// Section names and keys are matched without regard to case; the form as
// written is kept for output.
// The section named exactly "Default" is the fallback of every lookup.
// Files are written with LF line ends.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/named_list.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CSZList;

// One line of a section. The item's name is the key (lower-cased when the
// section indexes it) and its data the value, a heap copy owned by the item;
// both are null for a line without "=", and the value is null for "name=".
class CConfigItem : public CHashItem {
public:
    CStr line;  // the key as written, or the whole line without "="

    // A line without "=", kept as it stands.
    CConfigItem(const char* keptLine, int32_t length);
    // A key and its value; a null value is a key without a value.
    CConfigItem(const char* key, int32_t keyLength, const char* value, int32_t valueLength);
    ~CConfigItem() override;

    const char* Value() const { return static_cast<const char*>(data); }
    // Replaces the value by a copy of value (null: no value).
    void SetValue(const char* value);
};

// One "[name]" block. Its name is lower-cased when the store indexes it; its
// data is the item list, created with the first line ever added.
class CConfigSection : public CHashItem {
public:
    static constexpr uint32_t kItemBuckets = 64;

    CStr writtenName;  // the name as written

    explicit CConfigSection(const char* name, int32_t nameLength);
    ~CConfigSection() override;

    CNamedList* Items() const { return static_cast<CNamedList*>(data); }
    // The last line added with this key (ignoring case), or null.
    CConfigItem* Find(const char* key) const;
    // Appends a line, creating the item list first when needed.
    void AddItem(CConfigItem* item);
};

class CConfigStore : public CNamedList {
public:
    static constexpr uint32_t kSectionBuckets = 64;

    CStr fileName;  // the file Load reads and SaveFile writes
    int saveError = 0;  // why the last save failed (an errno); 0 after one that worked
    CStr lastText;  // the text of the last successful load or save
    // The first piece of text the last LoadText passed over: a line before
    // the first section that is no comment, a section header without "]",
    // or a line that begins with "="; empty when it took every line.
    CStr firstSkipped;
    // The first name the last LoadText met again: "[section]" for a section
    // named a second time (its lines were added to the first block), or
    // "[section] key" for a key given again in its section (the later line
    // is the one read); empty when none was.
    CStr firstRepeated;

    CConfigStore();
    explicit CConfigStore(const char* path);
    ~CConfigStore() override;

    void SetFileName(const char* path);
    // Whether name is exactly "Default", the fallback section's name.
    static bool IsDefaultSection(const char* name);
    // The section named exactly "Default" (the last one), or null.
    CConfigSection* DefaultSection() const { return defaultSection_; }
    // The last section with this name, ignoring case, or null.
    CConfigSection* FindSection(const char* name) const;

    // Empties the store and loads the file: the result of LoadText, or kConfigNoFile when
    // the file is missing or shorter than 2 bytes (the store unchanged).
    virtual int32_t Load();
    // Sets the file name and loads; kConfigBadKey for a null or empty path.
    virtual int32_t LoadFile(const char* path);
    // Writes the file text to path (the file name when null or empty),
    // replacing the old file in one step: kConfigOk, or kConfigNoFile when nothing was written
    // (an empty store, a read-only file, a failed write) with the old file
    // left as it was.
    virtual int32_t SaveFile(const char* path);
    // Adds the sections of text to those already held: kConfigOk, kConfigNoFile when the text
    // holds no "[", kConfigBadKey for a null or empty text. A section the text names
    // again adds its lines to the text's first block of that name
    // (firstRepeated notes the first section or key met again); a section
    // already held before is not added to: the text's block is another
    // section, found before the older one.
    virtual int32_t LoadText(const char* text);
    // Appends the whole file text.
    virtual void WriteText(CStr& out) const;

    // Changes with every edit of the lines (a load, a write, a removal) to a
    // value no store ever had before: what a remembered look-up is checked
    // against (config_read_cache.h).
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }

    // Whether a line is empty, blank or a comment: "//", "#" or ";" after
    // any blanks.
    static bool IsCommentLine(const char* line, int32_t length);

    // Reads: 0 found (in the section or, failing that, in the Default
    // section), kConfigDefault not found (out = the default), kConfigBadKey for a null or empty key.
    // A missing section is looked up in the Default section alone.
    // ReadString trims spaces, CR, LF and TAB from both ends; a key without a
    // value reads as "". ReadInt reads the value as stored with
    // ParseLongGrouped and sets out to the default on kConfigBadKey as well.
    int32_t ReadString(const char* section, const char* key, CStr& out, const char* defaultValue) const;
    int32_t ReadInt(const char* section, const char* key, int32_t* out, int32_t defaultValue) const;
    // What a found line (null: none) reads as, with the results and the
    // defaults of ReadString and ReadInt.
    static int32_t StringOf(const CConfigItem* item, CStr& out, const char* defaultValue);
    static int32_t IntOf(const CConfigItem* item, int32_t* out, int32_t defaultValue);

    // Writes: kConfigOk, or kConfigBadKey for a null or empty key. A missing section is appended.
    // WriteString replaces the value of the key's line or appends a line; a
    // null value writes "key=". A value holding a CR or LF is stored quoted
    // (QuoteEscape), so that it stays on its line.
    int32_t WriteString(const char* section, const char* key, const char* value);
    int32_t WriteInt(const char* section, const char* key, int32_t value);
    // The items joined with ",".
    int32_t WriteList(const char* section, const char* key, const CSZList* list);
    // Removes and deletes every line of the key: 0 when one was removed or the
    // section holds no lines at all, kConfigBadKey when the section's lines do not
    // include the key (or the key is null or empty).
    int32_t RemoveKey(const char* section, const char* key);

protected:
    // The line a read finds: the key in the section, else in the Default section.
    CConfigItem* FindItem(const char* section, const char* key) const;
    // Gives the store a new version; every edit of its lines calls it.
    void Changed();
    // Empties the store and loads length bytes of file data.
    int32_t LoadBytes(const char* bytes, int32_t length);
    // Writes the file text to target; on success it becomes the last text.
    int32_t SaveTo(const char* target);

private:
    void AddSection(CConfigSection* section);
    // Reads one "[name]" block; made holds the sections this text made so
    // far, the only ones a block of the same name continues.
    void ParseSection(const char* start, const char* end, std::vector<CConfigSection*>& made);
    // Appends a parsed line to section, noting a key it already holds.
    void AddParsedItem(CConfigSection* section, CConfigItem* item);
    // Keeps the first repeated section (key null) or key as firstRepeated,
    // unless one is kept.
    void NoteRepeated(const char* section, const char* key);
    // Keeps the first line of the piece as firstSkipped, unless one is kept.
    void NoteSkipped(const char* start, const char* end);
    void DeleteSections();

    CConfigSection* defaultSection_ = nullptr;  // one of the sections; not owned
    std::atomic<uint64_t> version_;
};
