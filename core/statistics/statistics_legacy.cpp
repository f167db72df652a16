// The totals file of older versions: a settings file whose section
// "STATISTICS" holds each statistic's total under its name and, for an audit
// statistic, under name + "PerHour" a list of per-hour rates sampled every
// 600 seconds, oldest first. It is read once, when no period file holds
// data, and the rings are rebuilt from the rates.
#include "foundation/text/binstr.h"
#include "foundation/files/file_info.h"
#include "core/config/config_store.h"
#include "core/statistics/statistics.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSampleSeconds = 600;

std::vector<int32_t> ParseRates(const char* text)
{
    std::vector<int32_t> rates;
    const char* p = text;
    while (true) {
        rates.push_back(static_cast<int32_t>(std::strtol(p, nullptr, 10)));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    return rates;
}

// Five-minute slots: each sample stands for two slots' worth of rate; a slot
// is filled from the newest end whenever more than one unit has gathered.
void RebuildMinutes(CSeriesStatistic& series, const std::vector<int32_t>& rates)
{
    const int32_t slots = series.SlotCount();
    const int32_t period = series.file ? series.file->period : 0;
    if (slots == 0 || period <= 0)
        return;
    std::vector<int32_t> values(slots, 0);
    int32_t slot = slots - 1;
    double sum = 0;
    for (auto rate = rates.rbegin(); rate != rates.rend() && slot >= 0; ++rate) {
        for (int32_t step = 0; step < kSampleSeconds / period && slot >= 0; ++step) {
            sum += static_cast<double>(period) * *rate / 3600;
            if (sum > 1) {
                values[slot--] = static_cast<int32_t>(sum);
                sum = 0;
            }
        }
    }
    series.SetAll(values.data(), slots);
    series.SetCurrent(slots - 1);
}

// Hour and day slots: the samples of one slot summed, six samples to the hour.
void RebuildSums(CSeriesStatistic& series, const std::vector<int32_t>& rates)
{
    const int32_t slots = series.SlotCount();
    const int32_t period = series.file ? series.file->period : 0;
    if (slots == 0 || period < kSampleSeconds)
        return;
    const int32_t perSlot = period / kSampleSeconds;
    std::vector<int32_t> values(slots, 0);
    auto rate = rates.rbegin();
    for (int32_t slot = slots - 1; slot >= 0 && rate != rates.rend(); --slot) {
        uint32_t sum = 0;
        for (int32_t i = 0; i < perSlot && rate != rates.rend(); ++i, ++rate)
            sum += static_cast<uint32_t>(*rate);
        values[slot] = static_cast<int32_t>(sum / 6);
    }
    series.SetAll(values.data(), slots);
    series.SetCurrent(slots - 1);
}

}  // namespace

void CStatistics::ImportLegacy(const char* applicationName, int64_t now)
{
    std::string path;
    if (applicationName && *applicationName)
        path = std::string(folder_.data ? folder_.data : "") + applicationName + ".stats";
    const int64_t modified = path.empty() ? 0 : GetFileModifiedTime(path.c_str());
    for (CStatPeriodFile* file : {&totals_, &minute_, &hour_, &day_}) {
        file->Align(modified);
        file->Roll(modified);
    }

    CConfigStore legacy;
    const bool imported = !path.empty() && legacy.LoadFile(path.c_str()) == 0;
    if (imported)
        RebuildFromLegacy(legacy);
    // The rings stand at now with or without a legacy file: what is counted
    // from here on lies in their current slots, which the main loop's first
    // roll must carry on instead of passing over them from 1970.
    Roll(now);
    if (imported)
        Save(0);
}

void CStatistics::RebuildFromLegacy(CConfigStore& legacy)
{
    index_.ForEach([&](CStatistic* stat) {
        int32_t total = 0;
        if (legacy.ReadInt("STATISTICS", stat->name, &total, 0) == 0)
            stat->Set(total);
        if (stat->kind != kStatAudit)
            return;
        CStr rates;
        const std::string key = std::string(stat->name) + "PerHour";
        legacy.ReadString("STATISTICS", key.c_str(), rates, "");
        if (rates.length == 0)
            return;
        const std::vector<int32_t> values = ParseRates(rates.data);
        auto* audit = static_cast<CAuditStatistic*>(stat);
        RebuildMinutes(audit->minute, values);
        RebuildSums(audit->hour, values);
        RebuildSums(audit->day, values);
    });
}
