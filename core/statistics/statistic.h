// The named values of the statistics manager. A counter is a total; an audit
// statistic is a total plus three rings of time slots (a series each): the
// last 24 hours in 5-minute slots, the last 7 days in hours, the last 120
// days in days. Each value lives at a fixed byte offset in the image of one
// period file (stat_period_file.h), which it reads and writes as
// little-endian 32-bit numbers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

class CStatPeriodFile;
class CStr;
class CSyncObject;

enum : int32_t {
    kStatCounter = 0,
    kStatAudit = 4,
    kStatSeries = 5,
};

// The bytes of a period file held in memory. The files are little-endian,
// as is every host this is built for, so numbers are copied as they stand.
using StatImage = std::vector<char>;
static_assert(std::endian::native == std::endian::little);

inline int32_t ReadImageInt(const StatImage& image, int32_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, image.data() + offset, 4);
    return value;
}

inline void WriteImageInt(StatImage& image, int32_t offset, int32_t value)
{
    std::memcpy(image.data() + offset, &value, 4);
}

class CStatistic {
public:
    CSyncObject* lock = nullptr;       // the manager's lock; never owned
    CStatPeriodFile* file = nullptr;   // where the value's block lies; the manager's, not owned
    int32_t offset = 0;                // of the block in the file's image
    char* name = nullptr;              // heap copy; lower case once indexed
    int32_t kind;
    int dirty = 0;

    CStatistic(int32_t kind, const char* name);
    CStatistic(const CStatistic&) = delete;
    CStatistic& operator=(const CStatistic&) = delete;
    virtual ~CStatistic();

    // GetRaw under the lock.
    int32_t Get();
    virtual void Add(int32_t amount) = 0;
    virtual void Subtract(int32_t amount) = 0;
    // Write and read the block at the offset; a block that does not lie
    // wholly inside the image is left alone. LoadFrom answers 0 when the
    // block it read was damaged (and has been mended).
    virtual void SaveTo(StatImage& image) = 0;
    virtual int LoadFrom(const StatImage& image) = 0;
    virtual void WriteXML(CStr& out) = 0;
    // Bytes of the block.
    virtual int32_t Size() const = 0;
    virtual void Attach(CStatPeriodFile* periodFile, int32_t blockOffset);
    // Moves the rings on by count slots.
    virtual void Roll(int64_t count) = 0;
    virtual void SetLock(CSyncObject* managerLock) { lock = managerLock; }
    // Without the lock: for the main loop thread or a holder of the lock.
    virtual void Set(int32_t value) = 0;
    virtual int32_t GetRaw() const = 0;

protected:
    bool BlockFits(const StatImage& image) const;
    // Sets the own and the period file's dirty flags.
    void MarkChanged();
};

class CCounterStatistic : public CStatistic {
public:
    int32_t total = 0;

    explicit CCounterStatistic(const char* name) : CStatistic(kStatCounter, name) {}

    void Add(int32_t amount) override;
    void Subtract(int32_t amount) override;
    void SaveTo(StatImage& image) override;
    int LoadFrom(const StatImage& image) override;
    void WriteXML(CStr& out) override;
    int32_t Size() const override { return 4; }
    void Roll(int64_t) override {}
    void Set(int32_t value) override;
    int32_t GetRaw() const override { return total; }
    // What has been counted so far, cleared to nothing counted and nothing
    // changed (an audit statistic's rings too). For a holder of the lock.
    virtual int32_t TakeCounted();

protected:
    CCounterStatistic(int32_t statKind, const char* statName) : CStatistic(statKind, statName) {}
    void AppendOpenTag(CStr& out) const;
};

// One ring of slots. The current slot is the one being counted into; the
// slot after it (wrapping) is the oldest.
class CSeriesStatistic : public CStatistic {
public:
    std::vector<int32_t> values;  // one per slot; sized by Attach
    int32_t current = 0;

    explicit CSeriesStatistic(const char* name) : CStatistic(kStatSeries, name) {}

    int32_t SlotCount() const { return static_cast<int32_t>(values.size()); }
    void Add(int32_t amount) override;
    void Subtract(int32_t amount) override;
    void SaveTo(StatImage& image) override;
    int LoadFrom(const StatImage& image) override;
    void WriteXML(CStr& out) override;
    int32_t Size() const override;
    void Attach(CStatPeriodFile* periodFile, int32_t blockOffset) override;
    void Roll(int64_t count) override;
    void Set(int32_t value) override;
    int32_t GetRaw() const override;

    // Add for a caller that holds the lock already.
    void AddHeld(int32_t amount);
    // Every value from the oldest slot to the current one, each "%ld,".
    void WriteValues(CStr& out) const;
    // Copies SlotCount values (fewer when the array is shorter) and makes
    // slot 0 the current one.
    void SetAll(const int32_t* slots, int32_t count);
    void SetCurrent(int32_t slot);
    // The value of slot (current + k) mod SlotCount.
    int32_t ValueAfterCurrent(int64_t k) const;
    // SlotCount values: the current slot, then the later ones to the end,
    // then slot 0 up to the one before the current.
    void CopyOut(int32_t* slots) const;
};

class CAuditStatistic : public CCounterStatistic {
public:
    CSeriesStatistic minute{nullptr};
    CSeriesStatistic hour{nullptr};
    CSeriesStatistic day{nullptr};

    explicit CAuditStatistic(const char* name) : CCounterStatistic(kStatAudit, name) {}

    void Add(int32_t amount) override;
    void Subtract(int32_t amount) override;
    void WriteXML(CStr& out) override;
    void Roll(int64_t count) override;
    void SetLock(CSyncObject* managerLock) override;
    int32_t TakeCounted() override;
};
