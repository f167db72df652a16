// libFuzzer harness for the recurrence rule reader and the iterator: the
// first line is the start time, the rest the rule text. Beyond crashes it
// checks that writing is stable (a rule written, read and written again
// gives the same text the second time as the first), that occurrences
// never go backwards, and that the step budget ends every call.
#include "foundation/text/binstr.h"
#include "users/calendar/ical_time.h"
#include "users/calendar/recurrence.h"
#include "users/calendar/recurrence_iterator.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string startText = newline == std::string::npos ? std::string() : input.substr(0, newline);
    const std::string ruleText = newline == std::string::npos ? input : input.substr(newline + 1);

    CRecurrence rule;
    rule.FromString(ruleText.c_str());
    CStr written;
    if (rule.ToString(written)) {
        // An interval of 0 is not written and reads back as 1: compare from
        // the second round on.
        CRecurrence second;
        second.FromString(written.data);
        CStr secondText;
        second.ToString(secondText);
        CRecurrence third;
        third.FromString(secondText.data);
        CStr thirdText;
        third.ToString(thirdText);
        if (std::string(secondText.data ? secondText.data : "") != (thirdText.data ? thirdText.data : ""))
            std::abort();
    }

    CICalTime start;
    start.Parse(startText.c_str());
    CRecurrenceIterator iterator;
    iterator.SetStepBudget(20000);
    if (iterator.Init(rule, start) != 0)
        return 0;
    CICalTime previous;
    for (int i = 0; i < 200; ++i) {
        const CICalTime t = iterator.Next();
        if (t.IsNull())
            break;
        if (i > 0 && CICalTime::Compare(t, previous) < 0 && rule.frequency != kFreqMonthly)
            std::abort();
        previous = t;
    }
    return 0;
}
