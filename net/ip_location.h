// The IPv4 address to country table: address ranges, each pointing to one
// of 700 location slots keyed by a two-letter code (slot = (first letter -
// 'A') * 26 + (second letter - 'A')). It is filled with a built-in table,
// read from and written to the locator file ("data/iplocation.dat": the
// line "Version01.00", then a compressed string of a "Locations" and an
// "IPRanges" section) and imported from a comma-separated range list.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Results of the locator's operations.
enum : int {
    kLocatorOk = 0,
    kLocatorNoLine = -1,       // an import used no line
    kLocatorNoAddress = -2,    // the address 0.0.0.0
    kLocatorNotFound = -4,     // no range holds the address
    kLocatorUnreadable = -5,   // an import file that cannot be read or is empty
    kLocatorCannotOpen = -6,   // the locator file cannot be opened
    kLocatorBadFile = -7,      // the locator file is not one, or is damaged
};

// One location slot's entry.
struct CIPLocationEntry {
    std::string name;
    std::string code;  // empty until the built-in table, an import or a load gives it
    double latitude = 0;
    double longitude = 0;
};

class CIPLocation {
public:
    static constexpr int kSlotCount = 700;

    // The built-in table of 89 entries (only the first eleven with their
    // code text) and no ranges.
    CIPLocation();
    CIPLocation(const CIPLocation&) = delete;
    CIPLocation& operator=(const CIPLocation&) = delete;
    virtual ~CIPLocation();

    // Reads the locator file at path unless it was modified before the last
    // load began (then kLocatorOk and nothing changes). Otherwise every
    // location (the built-in ones too) and range goes first, so a failed
    // load leaves the table empty. kLocatorOk; kLocatorCannotOpen;
    // kLocatorBadFile for a wrong version line or a damaged rest: a stream
    // that does not expand, a text without its two sections, a range section
    // that is not whole 12-byte records, or a range whose slot lies outside
    // the table.
    int Load(const char* path);
    // Writes the locator file (created or truncated): the locations that
    // have a code, in slot order, and every range. kLocatorOk or
    // kLocatorCannotOpen.
    int Save(const char* path) const;
    // Appends the ranges of a comma-separated list (lines starting with a
    // double quote; fields in double quotes: start and end as decimal
    // numbers, registry, date, two-letter code, three-letter code, country
    // name). Lines with a zero start or end, or a code whose slot is not 1
    // to 699, are passed over. A slot without an entry gets one named by the
    // country (first letter upper-case, the rest lower-case); an entry
    // without code text gets the code. kLocatorOk; kLocatorNoLine when no
    // line was used; kLocatorUnreadable.
    int ImportCSV(const char* path);

    // The slot of the first range (in order) that holds the dotted address
    // (parts read as decimal numbers, missing parts 0). *slot is 0 unless
    // found. kLocatorOk; kLocatorNoAddress for 0.0.0.0; kLocatorNotFound.
    int Lookup(const char* address, int* slot) const;
    // The slot of the first entry whose code equals code without case; 0
    // when none does or code is empty.
    int FindLocationByCode(const char* code) const;
    // The entry in slot, or null.
    const CIPLocationEntry* GetLocation(int slot) const;
    int GetRangeCount() const { return static_cast<int>(ranges.size()); }
    // The table's memory figure: 19,660 + 12 per range.
    int GetMemorySize() const;

private:
    struct Range {
        uint32_t start;
        uint32_t end;
        uint32_t slot;
    };

    void Clear();
    // Reads the expanded text of the file; false when damaged.
    bool ReadSections(const std::string& text);

    time_t loadTime = 0;
    std::vector<Range> ranges;
    std::array<std::unique_ptr<CIPLocationEntry>, kSlotCount> slots;
};

// The slot of a two-letter code of upper-case letters; -1 for any other text.
int SlotOfCountryCode(const char* code);
