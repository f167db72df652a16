// The seconds behind the choices of a report's period and expiry settings.
#pragma once

#include <cstdint>

// Period choices 0 to 7: half an hour to a year; any other choice 1800.
int32_t ReportPeriodOfChoice(int32_t choice);
// Expiry choices 0 to 8: two days to two years; any other choice 2592000
// (30 days), the setting's default.
int32_t ReportExpiryOfChoice(int32_t choice);
