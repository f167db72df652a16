// One user of the older user store: lines "name=value" (names compared
// without regard to case, the first line of a name counts), with the spam
// counters read as numbers and the alias list ending with the primary address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CUserEntry {
public:
    // Parses the entry's text: split at every CR or LF, empty lines dropped.
    explicit CUserEntry(const std::string& text);

    // The value of the first line "name=...", or null.
    const char* GetValue(const char* name) const;
    // The value as a decimal number; 0 when missing.
    int32_t GetValueInt(const char* name) const;
    int64_t GetValueLong(const char* name) const;
    // A nonzero number, or text beginning "y", "true" or "on" (any case).
    bool GetValueBool(const char* name) const;
    // "status" missing or exactly "active".
    bool IsActive() const;
    // "alias" split at ",", then "e" when it is not empty.
    const std::vector<std::string>& GetAliases() const { return aliases; }
    // "spamalias" split at ",".
    std::vector<std::string> GetSpamAliases() const;
    // "spamwlist" split at ",".
    std::vector<std::string> GetWhiteList() const;

    size_t LineCount() const { return lines.size(); }
    const std::string& Line(size_t i) const { return lines[i]; }
    // The text before the first "=" of line i (the whole line without one).
    std::string LineName(size_t i) const;
    // The text after the first "=" of line i ("" without one).
    std::string LineValue(size_t i) const;

    int64_t spamCount = 0;
    int64_t newSpamCount = 0;
    int64_t spamDate = 0;
    int64_t spamAlertCount = 0;

private:
    std::vector<std::string> lines;
    std::vector<std::string> aliases;

    std::vector<std::string> ListOf(const char* name) const;
};
