/*
 * Turns the number of a settings choice into seconds through fixed tables indexed by that number,
 * with a fallback for numbers outside the table.
 */
#include "web/report_choices.h"

#include <iterator>

namespace {

constexpr int32_t kPeriodSeconds[] = {1800, 3600, 86400, 172800, 604800, 1209600, 2628000, 31536000};
constexpr int32_t kExpirySeconds[] = {172800,  604800,   1209600,  2628000, 5256000,
                                      7884000, 15768000, 31536000, 63072000};
constexpr int32_t kOtherExpirySeconds = 2592000;

}  // namespace

int32_t ReportPeriodOfChoice(int32_t choice)
{
    // Both bounds are tested before the table is read; choice 2 gives 86400, while -1 and 8 both
    // give the first entry.
    return choice >= 0 && choice < static_cast<int32_t>(std::size(kPeriodSeconds)) ? kPeriodSeconds[choice]
                                                                                    : kPeriodSeconds[0];
}

int32_t ReportExpiryOfChoice(int32_t choice)
{
    return choice >= 0 && choice < static_cast<int32_t>(std::size(kExpirySeconds)) ? kExpirySeconds[choice]
                                                                                    : kOtherExpirySeconds;
}
