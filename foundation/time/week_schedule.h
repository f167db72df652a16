// Hours of the week, one slot each, filled from texts such as "Mon9".
#pragma once

#include <cstdint>

class CSZList;

class CWeekSchedule {
public:
    static constexpr int kSlots = 7 * 24;
    int32_t slots[kSlots] = {};  // day of week (Sunday first) x 24 + hour

    virtual ~CWeekSchedule() = default;

    // Clears every slot, then sets the slot of each text of the list to value:
    // a day abbreviation (any case) followed by an hour 0-23 ("Mon9",
    // "tue10"; no hour is hour 0). Other texts are skipped. Deletes the list
    // and nulls *list. Returns 1.
    int Load(CSZList** list, int32_t value);
    // Whether the slot of time's local day and hour holds value; a time of 0
    // or less is now.
    bool Matches(int32_t value, int64_t time) const;
};
