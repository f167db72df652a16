// One user of the user database held in memory: the row's columns, the
// extra name=value settings kept in the user's settings text, the alias
// lists and the settings text form used by administration and import.
#pragma once

#include "net/auth_user_db.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CHTTPRequest;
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
    std::string GetIPText() const override;

    // A named setting: "u", "p", "d", "e", "ip", "logintime", "alias",
    // "spamwlist", "fwd", "fwddeliver" read the record's own fields and
    // lists (lists joined with ","); any other name the
    // extra settings (name without regard to case, surrounding quotes and
    // backslash escapes removed). "" when the setting does not exist. The
    // text stays valid until the next call.
    const char* GetSetting(const char* name) const override;
    bool GetSettingBool(const char* name) const;
    int64_t GetSettingInt(const char* name) const;
    // Sets a named setting (same names; "spamwlist" replaces the stored
    // white list at once, "alias" and "spamalias" the lists written by the
    // next save, "mboxquota", "spamreview", "ip" and "logintime" their
    // fields); other names are extra settings, added or replaced. Other
    // reserved names are ignored: they never enter the extra settings.
    void SetSetting(const char* name, const char* value) override;
    // As SetSetting, and true when something changed ("alias",
    // "spamalias", "fwd" and "fwddeliver" always count as changed).
    bool ChangeSetting(const char* name, const char* value);
    // As ChangeSetting, with value stored quote-escaped (foundation's
    // QuoteEscape) when it holds a line break, CR, TAB, double quote or
    // backslash, so that GetSetting reads back exactly value.
    bool ChangeQuotedSetting(const char* name, std::string_view value);
    // An extra setting set to "on" or "off", or to a decimal number; an
    // existing value that reads as the same flag or number is left as it
    // is. true when something changed.
    bool SetSettingOnOff(const char* name, bool on);
    bool SetSettingInt(const char* name, int64_t value);

    // Whether a settings line carries one of the record's own values.
    static bool IsReservedSetting(const char* line);

    // The settings text: u, p, d, e, mboxquota, alias (when known, without
    // the primary address), spamreview, fwd, fwddeliver, then the extra
    // settings (no line feed after the last).
    std::string FormatSettings();
    // Sets the record from a settings text; its non-reserved lines replace
    // every extra setting. An empty text changes nothing.
    void ParseSettings(const std::string& text);
    // Sets the record from the query parameters of a web request as
    // ParseSettings does from lines, except that the extra settings are not
    // emptied first and that a missing "u", "p", "d", "e" or "mboxquota"
    // leaves its field as it is. Null: nothing changes.
    void SetFromRequest(CHTTPRequest* request);

    // Aliases (kind 0; loaded from the database on first use for a saved
    // record, the primary address included) or spam aliases (kind 1); null
    // when there are none.
    const std::vector<std::string>* GetAliases(int kind = 0);
    // Replaces the alias (kind 0) or spam-alias (kind 1) list, written by
    // the next save.
    void SetAliases(std::vector<std::string> list, int kind = 0);
    // A saved record writes the alias at once (false when that fails); a
    // record never saved keeps it for its first save.
    bool AddAlias(const char* address, bool spam);
    // Deletes the stored aliases or spam aliases of a saved record.
    bool DeleteAliases(bool spam);

    // The white (kind 1) or black (kind 2) sender list, loaded from the
    // database on first use for a saved record; null when there is none.
    const std::vector<std::string>* GetSenderList(int kind);
    // Replaces the stored list at once, writing only the differences; false
    // when the database refused. A record never saved stores nothing and
    // keeps the list it holds for its first save (false).
    bool SetSenderList(int kind, const std::vector<std::string>& list);
    // Deletes the stored list of that kind.
    bool DeleteSenderList(int kind);

    // The extra settings joined with line feeds (none after the last).
    std::string JoinExtraSettings() const;
    // The name of the first value held in memory that the settings text
    // would carry with a control byte in it ("u", "p", "d", "e", "alias",
    // "spamalias", "spamwlist", "spamblist", or an extra setting's line up
    // to its "="); "" when none. Nothing is loaded from the database.
    std::string ControlByteSetting() const;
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
    // What a save writes after the user's row, in this order. The aliases
    // are rewritten only when they differ (as sets, any case) from those
    // stored, and never for a disabled user.
    void SaveAliases();
    void SaveSpamAliases();
    void SaveSenderList(int kind);
    // The record's own values from named values: settings lines or request
    // parameters (valueOf gives none for a missing name).
    void ApplyOwnValues(const std::function<std::optional<std::string>(const char*)>& valueOf,
                        bool keepMissingTexts);
    // Reads the user columns (in the database's query order) of the current
    // row of a statement.
    void LoadFromRow(CSQLStatement& row);
    bool SetText(CStr& field, const char* text);
    bool SetFlag(int32_t bit, bool on);
    // The index of the extra setting called name, or kUsersNoIndex.
    int FindExtra(const std::string& name) const;
    bool ChangeExtra(const std::string& name, const std::string& value);

    CUserDatabase* db_;
    bool changed_ = false;
    std::vector<std::string> extra_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<std::string>> spamAliases_;
    bool spamAliasesChanged_ = false;
    // By sender-list kind - 1.
    std::optional<std::vector<std::string>> senders_[2];
    bool sendersChanged_[2] = {false, false};
    mutable std::string value_;
};
