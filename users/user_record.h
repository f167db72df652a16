// One user of the user database held in memory: the row's columns, the
// extra name=value settings kept in the user's settings text, the alias
// lists and the settings text form used by administration and import.
#pragma once

#include "net/auth_user_db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSQLStatement;
class CUserDatabase;
class CUserQuery;

class CUserRecord : public CUser {
public:
    // An empty record bound to db (not owned; may be null).
    explicit CUserRecord(CUserDatabase* db);
    ~CUserRecord() override;

    // Back to the empty state, keeping the database.
    void Clear() override;

    // Sets the active flag when clear and marks the record changed.
    void Enable();
    void SetModified(bool changed) { changed_ = changed; }
    bool IsModified() const { return changed_; }

    // Fills the record from the current row of a user cursor and clears
    // the changed flag.
    void LoadFromQuery(CUserQuery& query);

    // Column setters: true when the value changed (the record is then
    // marked changed). A null text counts as empty.
    bool SetUserName(const char* text);
    bool SetEmail(const char* text);
    bool SetDisplayName(const char* text);
    bool SetPassword(const char* text);
    bool SetMailboxQuota(int32_t value);
    // A dotted IPv4 text; null or empty clears it.
    void SetIPText(const char* address) override;
    void SetLoginTime(int64_t time) override;
    // The login address as dotted text ("0.0.0.0" when none).
    std::string GetIPText() const;

    // A named setting: "u", "p", "d", "e", "ip", "logintime", "alias",
    // "fwd", "fwddeliver" read the record's own fields; any other name the
    // extra settings (name without regard to case, surrounding quotes and
    // backslash escapes removed). "" when the setting does not exist. The
    // text stays valid until the next call.
    const char* GetSetting(const char* name) const override;
    bool GetSettingBool(const char* name) const;
    int64_t GetSettingInt(const char* name) const;
    // Sets a named setting (same names); extra settings are added or
    // replaced. Reserved names never enter the extra settings.
    void SetSetting(const char* name, const char* value) override;
    // As SetSetting, and true when something changed.
    bool ChangeSetting(const char* name, const char* value);

    // Whether a settings line carries one of the record's own values.
    static bool IsReservedSetting(const char* line);

    // The settings text: u, p, d, e, mboxquota, alias (when known, without
    // the primary address), spamreview, fwd, fwddeliver, then the extra
    // settings (no line feed after the last).
    std::string FormatSettings();
    // Sets the record from a settings text; its non-reserved lines replace
    // every extra setting. An empty text changes nothing.
    void ParseSettings(const std::string& text);

    // Aliases: loaded from the database on first use for a saved record
    // (the primary address included); null when there are none.
    const std::vector<std::string>* GetAliases();
    // Replaces the alias list, written by the next save.
    void SetAliases(std::vector<std::string> list);

    // The extra settings joined with line feeds (none after the last).
    std::string JoinExtraSettings() const;
    // Loads the extra settings from the database when the record has a
    // settings id; false when they could not be read.
    bool LoadSettings(bool create);

    int64_t userId = 0;
    int64_t settingsId = 0;
    int32_t flags = 0;
    uint32_t ip = 0;
    int32_t spamNew = 0;
    int32_t spamCount = 0;
    int32_t mailboxQuota = 0;
    int32_t externalAccounts = 0;
    int32_t spamDate = 0;
    int32_t spamAlerts = 0;
    std::string email;
    std::string display;

    bool settingsLoaded = false;
    bool settingsChanged = false;
    bool aliasesChanged = false;

private:
    friend class CUserDatabase;
    // Reads the user columns (in the database's query order) of the current
    // row of a statement.
    void LoadFromRow(CSQLStatement& row);
    bool SetText(CStr& field, const char* text);
    bool SetFlag(int32_t bit, bool on);
    // The index of the extra setting called name, or -1.
    int FindExtra(const std::string& name) const;
    bool ChangeExtra(const std::string& name, const std::string& value);

    CUserDatabase* db_;
    bool changed_ = false;
    std::vector<std::string> extra_;
    std::optional<std::vector<std::string>> aliases_;
    mutable std::string value_;
};
