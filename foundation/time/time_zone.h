// The local time-zone bias and the rule that reads numeric dates month first.
#pragma once

#include <cstdint>

class CBinStr;

// Minutes that local time lies west of UTC (UTC = local + bias), with summer
// time included when it was in force at the first call; read once per
// process and kept.
int32_t GetTimeZoneBias();
// Reads the bias again; for a process (or test) that changed its TZ setting.
void RefreshTimeZoneBias();
// True when the bias lies between 180 and 540 minutes inclusive (3 to 9 hours
// west of UTC, the Americas): numeric dates are then read month first.
bool IsUSTimeZone();

// Appends '+' for a bias of 0 or less, else '-', then the absolute bias as
// hours and minutes, "%02d%02d". Returns the new length.
int32_t AppendZoneOffset(int32_t bias, CBinStr& text);
int32_t AppendLocalZoneOffset(CBinStr& text);
