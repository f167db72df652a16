// Reading a log's settings from its component's configuration section.
#include "foundation/files/std_file.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"

namespace {

// The order must match kKeys below: an enumerator indexes both that table and the names built in
// ConfigureKeys, and kKeyCount, kept last, sizes them.
enum LogKey { kLevelKey, kTypesKey, kMaxSizeKey, kHistoryKey, kFlushSizeKey, kFlushPeriodKey, kKeyCount };

const char* const kKeys[kKeyCount] = {
    ConfigParam("loglevel"),     ConfigParam("logtypes"),     ConfigParam("logmaxsize"),
    ConfigParam("loghistory"),   ConfigParam("logflushsize"), ConfigParam("logflushperiod"),
};

constexpr uint32_t kAllTypes = (1u << kLogError) | (1u << kLogWarning) | (1u << kLogMessage) |
                               (1u << kLogConfig) | (1u << kLogService);

// "[*]" when every type is on, else the names of those that are, as "[Error|Config]".
void AppendTypeList(uint32_t mask, CBinStr& text)
{
    // Only the bits of the five named types count: the default mask 0xFFFF contains them all and
    // gives "[*]", while a mask of 1 sets only bit 0 and gives "[]".
    if ((mask & kAllTypes) == kAllTypes) {
        text.AppendSz("[*]");
        return;
    }
    text.AppendChar('[');
    bool first = true;
    for (int type = kLogError; type <= kLogService; type++) {
        if (!(mask & (1u << type)))
            continue;
        if (!first)
            text.AppendChar('|');
        text.AppendSz(LogTypeName(type));
        first = false;
    }
    text.AppendChar(']');
}

}  // namespace

int CLog::Configure(CConfig* config, CXMLElement* root, const char* section)
{
    // The null prefix marks the form that announces its settings whatever startEndLines says; an
    // empty prefix would not do the same.
    return ConfigureKeys(config, root, section, nullptr);
}

int CLog::Configure(CConfig* config, CXMLElement* root, const char* section, const char* prefix)
{
    // Null becomes an empty prefix, so ConfigureKeys can still tell this form from the other and
    // ties its Config line to startEndLines.
    return ConfigureKeys(config, root, section, prefix ? prefix : "");
}

// A setting the descriptor does not define (result -2) leaves the log's own
// value as it was.
int CLog::ConfigureKeys(CConfig* config, CXMLElement* root, const char* section, const char* prefix)
{
    CStr names[kKeyCount];
    for (int i = 0; i < kKeyCount; i++) {
        names[i].AppendSz(prefix);
        names[i].AppendSz(kKeys[i]);
    }
    int32_t value = 0;
    // Levels below Critical are raised to it, so kLogOff (0) becomes 1. There is no upper limit
    // here, hence the "?" below for a level without a name.
    if (config->GetChoice(root, names[kLevelKey].data, &value, section) != -2)
        level = value < kLogCritical ? kLogCritical : value;
    uint32_t mask = 0;
    if (config->GetFlags(root, names[kTypesKey].data, &mask, section) != -2)
        typeMask = mask;
    if (config->GetInt(root, names[kMaxSizeKey].data, &value, section) != -2)
        maxSizeKB = value;
    if (config->GetInt(root, names[kHistoryKey].data, &value, section) != -2)
        history = value;
    if (config->GetInt(root, names[kFlushSizeKey].data, &value, section) != -2)
        flushSizeKB = value;
    if (config->GetLong(root, names[kFlushPeriodKey].data, &value, section) != -2)
        flushPeriod = value;

    // The prefixed form speaks only for logs with start and end lines.
    bool announce = !prefix || startEndLines;
    if (announce) {
        CStr types;
        AppendTypeList(typeMask, types);
        // Goes through the filter just set: the line appears only when the new level is at least
        // Verbose and the mask has the Config bit.
        Printf(kLogConfig, kLogVerbose,
               "Log configuration (Level %s, Types %s, MaxSizeKBytes %d, History %d, FlushSizeKBytes %d, "
               "Flush Period %d)",
               LogLevelName(level) ? LogLevelName(level) : "?", types.data, maxSizeKB, history, flushSizeKB,
               flushPeriod);
    }
    sizeCount = file ? file->GetLength() : 0;
    if (ResumeDebug() && announce) {
        // Comes after the configured level, which it overrides; the line below is itself of level
        // Debug and would not pass a lower one.
        level = kLogDebug;
        Write(kLogConfig, kLogDebug, "Resume log switched to debug");
    }
    return 1;
}
