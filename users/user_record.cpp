/*
 * Holds one user in memory: the columns of the row, two alias lists, two sender lists and the
 * settings text as name=value lines. LoadFromRow or LoadFromQuery fills the columns; lists and
 * lines are read through db_ when first asked for and then held. Field setters raise changed_ only
 * when a value differs, and replaced lists have marks of their own. SaveAliases, SaveSpamAliases
 * and SaveSenderList write the lists that wait, while SetSenderList, the delete methods and
 * AddAlias for a stored user write at once. ParseSettings and SetFromRequest hand the fixed keys
 * to ApplyOwnValues first, then the remaining ones to ChangeSetting.
 */
#include "users/user_record.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/quoting.h"
#include "net/http_request.h"
#include "storage/sql_statement.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/user_name_rule.h"
#include "users/user_text.h"
#include "users/users_result.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Each entry ends in "=", so a match at the start of a line covers the whole name: "fwd=" does not
// catch "fwddeliver=on", which needs its own entry. Case counts. The setters never write these
// names into extra_.
constexpr const char* kReservedPrefixes[] = {
    "a=",          "alias=",  "spamalias=", "e=",    "u=",         "p=",    "d=",
    "ip=",         "logintime=", "spamwlist=", "spamreview=", "Dspam=", "Aspam=", "Nnewspam=",
    "Nspam=",      "mboxquota=", "fwd=",   "fwddeliver=", "ACTION=", "m=",
};

// The stored value as written before quoting (foundation's Unquote: the
// double quotes dropped, \n, \r and \t giving LF, CR and TAB).
std::string UnquoteValue(std::string value)
{
    // Unquote works in place and returns the new length; the resize cuts off the bytes left over
    // behind it.
    value.resize(static_cast<size_t>(Unquote(static_cast<int32_t>(value.size()), value.data())));
    return value;
}

}  // namespace

CUserRecord::CUserRecord(CUserDatabase* db) : db_(db) {}

CUserRecord::~CUserRecord() = default;

void CUserRecord::Clear()
{
    CUser::Clear();
    // An id of 0 means the user is not stored yet, which the list methods test before they go to
    // the database.
    userId = settingsId = 0;
    flags = spamNew = spamCount = mailboxQuota = externalAccounts = spamDate = spamAlerts = 0;
    ip = 0;
    email.clear();
    display.clear();
    settingsLoaded = settingsChanged = aliasesChanged = spamAliasesChanged_ = false;
    changed_ = false;
    extra_.clear();
    // No value differs from an empty list: without a changed mark it means not read yet, so the
    // getters ask the database, while an empty list means the user has none.
    aliases_.reset();
    spamAliases_.reset();
    // Sender lists are numbered 1 and 2 by callers and held at kind - 1; this loop runs over the
    // held positions.
    for (int kind = 0; kind < 2; kind++) {
        senders_[kind].reset();
        sendersChanged_[kind] = false;
    }
}

// The positions must match the column order of the query behind the row. If a column is inserted
// there, every later index here has to move with it, or values land in the wrong fields without
// any error.
void CUserRecord::LoadFromRow(CSQLStatement& row)
{
    auto text = [&row](int index) { return row.GetText(index) ? row.GetText(index) : ""; };
    userId = row.GetInt64(0);
    SetUserName(text(1));
    SetPassword(text(2));
    display = text(3);
    ip = static_cast<uint32_t>(row.GetInt64(4));
    loginTime = row.GetInt64(5);
    flags = row.GetInt(6);
    settingsId = row.GetInt64(7);
    spamCount = row.GetInt(8);
    spamNew = row.GetInt(9);
    spamDate = row.GetInt(10);
    spamAlerts = row.GetInt(11);
    mailboxQuota = row.GetInt(12);
    externalAccounts = row.GetInt(13);
    email = text(14);
    // SetUserName and SetPassword above may raise changed_, so it is cleared last; otherwise a
    // freshly loaded user would look edited.
    changed_ = false;
}

void CUserRecord::LoadFromQuery(CUserQuery& query)
{
    // Lists and settings lines are read later by id, so they must come from the database the row
    // came from. A cursor without an owner leaves db_ as it is.
    if (query.Owner())
        db_ = query.Owner();
    userId = query.GetUserId();
    SetUserName(query.GetUserName());
    SetPassword(query.GetPassword());
    display = query.GetDisplayName();
    ip = query.GetIP();
    loginTime = query.GetLastLogin();
    flags = query.GetFlags();
    settingsId = query.GetSettingsId();
    spamCount = query.GetSpamCount();
    spamNew = query.GetSpamNew();
    spamDate = query.GetSpamDate();
    spamAlerts = query.GetSpamAlerts();
    mailboxQuota = query.GetMailboxQuota();
    externalAccounts = query.GetExternalAccounts();
    email = query.GetEmail();
    changed_ = false;
}

void CUserRecord::Enable()
{
    if (!(flags & kUserActive)) {
        flags |= kUserActive;
        changed_ = true;
    }
}

bool CUserRecord::SetText(CStr& field, const char* text)
{
    // Null and an unset field both count as "", so setting null on an empty field is no change.
    const char* now = field.data ? field.data : "";
    if (std::strcmp(now, text ? text : "") == 0)
        return false;
    field.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
    changed_ = true;
    return true;
}

bool CUserRecord::SetUserName(const char* text)
{
    return SetText(name, text);
}

bool CUserRecord::SetPassword(const char* text)
{
    return SetText(password, text);
}

bool CUserRecord::SetEmail(const char* text)
{
    if (email == (text ? text : ""))
        return false;
    email = text ? text : "";
    changed_ = true;
    return true;
}

bool CUserRecord::SetDisplayName(const char* text)
{
    if (display == (text ? text : ""))
        return false;
    display = text ? text : "";
    changed_ = true;
    return true;
}

bool CUserRecord::SetMailboxQuota(int32_t value)
{
    if (mailboxQuota == value)
        return false;
    mailboxQuota = value;
    changed_ = true;
    return true;
}

void CUserRecord::SetIPText(const char* address)
{
    // A missing address gives 0, and so does text inet_addr cannot read, for which it returns
    // INADDR_NONE. The broadcast address has those same bits and also ends as 0.
    uint32_t value = address && *address ? inet_addr(address) : 0;
    if (value == INADDR_NONE)
        value = 0;
    if (value != ip)
        changed_ = true;
    ip = value;
}

void CUserRecord::SetLoginTime(int64_t time)
{
    if (time != loginTime)
        changed_ = true;
    loginTime = time;
}

std::string CUserRecord::GetIPText() const
{
    in_addr address{};
    // ip stays in network byte order, as inet_addr delivers it and inet_ntop expects it; a byte
    // swap on either side alone would reverse the printed address.
    address.s_addr = ip;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool CUserRecord::SetFlag(int32_t bit, bool on)
{
    // With flags 5, switching bit 4 off gives 5 & ~4 = 1 and marks a change; switching it on
    // leaves 5 and returns false.
    int32_t next = on ? (flags | bit) : (flags & ~bit);
    if (next == flags)
        return false;
    flags = next;
    changed_ = true;
    return true;
}

bool CUserRecord::IsReservedSetting(const char* line)
{
    if (!line)
        return false;
    for (const char* prefix : kReservedPrefixes) {
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

int CUserRecord::FindExtra(const std::string& settingName) const
{
    for (size_t i = 0; i < extra_.size(); i++) {
        const std::string& line = extra_[i];
        // The "=" must stand right behind the name, or a longer name would match: looking for
        // "lang" in "language=en" finds 'u' at position 4 and goes on.
        if (line.size() > settingName.size() && line[settingName.size()] == '=' &&
            AsciiEqualNoCase(line.c_str(), settingName.c_str(), settingName.size()))
            return static_cast<int>(i);
    }
    return kUsersNoIndex;
}

// Fills extra_ once; later calls return at the first test, so edits held in memory are not
// overwritten. A user without stored settings counts as loaded, with no lines, only if create is
// set. After a failed read settingsLoaded stays false: the next call tries again, and ChangeExtra
// refuses to build on lines it has not seen.
bool CUserRecord::LoadSettings(bool create)
{
    if (settingsLoaded)
        return true;
    if (settingsId > 0) {
        std::vector<std::string> lines;
        if (!db_ || db_->ReadSettings(settingsId, &lines) != kUsersOk)
            return false;
        extra_ = std::move(lines);
        settingsChanged = false;
    } else if (!create) {
        return false;
    }
    settingsLoaded = true;
    return true;
}

// Returns a pointer into the record, good only until the value changes. Computed values and
// settings lines share value_, so a second call can overwrite the text of the first: copy the
// result before asking for another setting. A setting that is not found, or cannot be loaded,
// reads as "".
const char* CUserRecord::GetSetting(const char* settingName) const
{
    std::string key(settingName ? settingName : "");
    if (key == "u")
        return GetName();
    if (key == "p")
        return GetPassword();
    if (key == "d")
        return display.c_str();
    if (key == "e")
        return email.c_str();
    if (key == "ip")
        return (value_ = GetIPText()).c_str();
    if (key == "logintime")
        return (value_ = std::to_string(loginTime)).c_str();
    if (key == "fwd")
        return (flags & kUserForward) ? "Yes" : "No";
    if (key == "fwddeliver")
        return (flags & kUserForwardDeliver) ? "Yes" : "No";
    // Reading is const for callers, yet the first request for a list or a settings line may have
    // to load it into the record.
    CUserRecord* self = const_cast<CUserRecord*>(this);
    if (key == "alias" || key == "spamwlist") {
        const std::vector<std::string>* list = key == "alias" ? self->GetAliases() : self->GetSenderList(1);
        return (value_ = list ? JoinAtComma(*list) : std::string()).c_str();
    }
    self->LoadSettings(false);
    int index = FindExtra(key);
    if (index < 0)
        return "";
    value_ = UnquoteValue(extra_[index].substr(key.size() + 1));
    return value_.c_str();
}

bool CUserRecord::GetSettingBool(const char* settingName) const
{
    return ReadsTrue(GetSetting(settingName));
}

int64_t CUserRecord::GetSettingInt(const char* settingName) const
{
    return ReadsNumber(GetSetting(settingName));
}

// False means either that the stored lines could not be loaded or that the value is already there.
// With "Lang=en" held, setting "lang" to "en" changes nothing, while "de" replaces the whole line
// with "lang=de", including the spelling of the name.
bool CUserRecord::ChangeExtra(const std::string& settingName, const std::string& value)
{
    if (!LoadSettings(true))
        return false;
    int index = FindExtra(settingName);
    std::string line = settingName + "=" + value;
    if (index < 0) {
        extra_.push_back(line);
    } else {
        if (extra_[index].substr(settingName.size() + 1) == value)
            return false;
        extra_[index] = line;
    }
    settingsChanged = true;
    return true;
}

// Sends each key to the field, flag or list that holds it and leaves the remaining names to the
// settings lines. The result tells whether something changed, except that the alias and forward
// keys return true even for an equal value.
bool CUserRecord::ChangeSetting(const char* settingName, const char* value)
{
    std::string key(settingName ? settingName : "");
    if (key.empty())
        return false;
    if (key == "alias" || key == "spamalias") {
        SetAliases(SplitAtComma(value), key == "alias" ? 0 : 1);
        return true;
    }
    // Unlike the aliases above, which wait for a save, this list goes to the database at once and
    // is refused for a user not stored yet.
    if (key == "spamwlist")
        return SetSenderList(1, SplitAtComma(value));
    if (key == "fwd" || key == "fwddeliver") {
        SetFlag(key == "fwd" ? kUserForward : kUserForwardDeliver, ReadsTrue(value));
        return true;
    }
    if (key == "spamreview")
        return SetFlag(kUserReviewsSpam, std::strcmp(value ? value : "", "User") == 0);
    if (key == "d")
        return SetDisplayName(value);
    if (key == "p")
        return SetPassword(value);
    if (key == "u")
        return SetUserName(value);
    if (key == "e")
        return SetEmail(value);
    // strtol stops at the first character that is no digit, so "10MB" gives 10 and text without a
    // number gives 0.
    if (key == "mboxquota")
        return SetMailboxQuota(static_cast<int32_t>(std::strtol(value ? value : "", nullptr, 10)));
    if (key == "ip" || key == "logintime") {
        // These two setters report a change only through changed_. It is lowered for the call to
        // see whether this value raised it, then joined with the earlier state, so a change made
        // before is not lost.
        bool was = changed_;
        changed_ = false;
        if (key == "ip")
            SetIPText(value);
        else
            SetLoginTime(std::strtoll(value ? value : "", nullptr, 10));
        bool now = changed_;
        changed_ = was || now;
        return now;
    }
    // Reserved names that no case above took, such as "Nspam", are refused here instead of
    // becoming settings lines.
    if (IsReservedSetting((key + "=").c_str()))
        return false;
    return ChangeExtra(key, value ? value : "");
}

bool CUserRecord::ChangeQuotedSetting(const char* settingName, std::string_view value)
{
    // A settings line has no room for a raw line break, so the value is quoted before it is
    // stored; GetSetting undoes this for settings lines through UnquoteValue.
    CStr quoted(static_cast<int32_t>(value.size()), value.data());
    QuoteEscape(quoted);
    return ChangeSetting(settingName, quoted.data ? quoted.data : "");
}

bool CUserRecord::SetSettingOnOff(const char* settingName, bool on)
{
    std::string key(settingName ? settingName : "");
    // The lines must be loaded before FindExtra, which searches only what extra_ holds; otherwise
    // a stored setting would seem to be absent.
    if (key.empty() || IsReservedSetting((key + "=").c_str()) || !LoadSettings(true))
        return false;
    int index = FindExtra(key);
    // The meaning is compared, not the text, so another spelling that ReadsTrue already takes as
    // the wanted state stays as written. A missing setting is written even when it is "off".
    if (index >= 0 && ReadsTrue(UnquoteValue(extra_[index].substr(key.size() + 1)).c_str()) == on)
        return false;
    return ChangeExtra(key, on ? "on" : "off");
}

bool CUserRecord::SetSettingInt(const char* settingName, int64_t value)
{
    std::string key(settingName ? settingName : "");
    if (key.empty() || IsReservedSetting((key + "=").c_str()) || !LoadSettings(true))
        return false;
    int index = FindExtra(key);
    // Compared as numbers, so a stored text that already reads as this value keeps its form. A
    // missing setting is added even for 0.
    if (index >= 0 && ReadsNumber(UnquoteValue(extra_[index].substr(key.size() + 1)).c_str()) == value)
        return false;
    return ChangeExtra(key, std::to_string(value));
}

void CUserRecord::SetSetting(const char* settingName, const char* value)
{
    ChangeSetting(settingName, value);
}

const std::vector<std::string>* CUserRecord::GetAliases(int kind)
{
    std::optional<std::vector<std::string>>& held = kind == 0 ? aliases_ : spamAliases_;
    bool replaced = kind == 0 ? aliasesChanged : spamAliasesChanged_;
    // A replaced list is not read from the database, since the stored one is out of date until
    // SaveAliases or SaveSpamAliases has run. A failed read holds nothing, returns null and is
    // tried again at the next call.
    if (!held && userId > 0 && !replaced && db_) {
        std::vector<std::string> list;
        if (db_->GetUserAddresses(userId, &list, true, kind == 0, kind != 0) == kUsersOk)
            held = std::move(list);
    }
    return held ? &*held : nullptr;
}

void CUserRecord::SetAliases(std::vector<std::string> list, int kind)
{
    (kind == 0 ? aliases_ : spamAliases_) = std::move(list);
    (kind == 0 ? aliasesChanged : spamAliasesChanged_) = true;
}

bool CUserRecord::AddAlias(const char* address, bool spam)
{
    if (!address || !*address)
        return false;
    std::optional<std::vector<std::string>>& held = spam ? spamAliases_ : aliases_;
    // Without an id there is no user to attach the address to, so it is collected in the held list
    // and the mark leaves it to the save.
    if (userId <= 0) {
        if (!held)
            held.emplace();
        held->push_back(address);
        (spam ? spamAliasesChanged_ : aliasesChanged) = true;
        return true;
    }
    if (!db_ || db_->AddAlias(userId, address, spam) != kUsersOk) {
        // After a refused add the held list is dropped, so that it cannot differ from what the
        // database has.
        held.reset();
        return false;
    }
    // Only a list already read is extended. Starting one here would hold this single address and
    // pass for the complete list.
    if (held)
        held->push_back(LowerAddress(address));
    return true;
}

// Acts at once and only for a stored user. The held list is dropped before the database is asked,
// so it goes even when the delete fails.
bool CUserRecord::DeleteAliases(bool spam)
{
    if (userId <= 0 || !db_)
        return false;
    (spam ? spamAliases_ : aliases_).reset();
    return db_->DeleteAliases(userId, !spam, spam) == kUsersOk;
}

const std::vector<std::string>* CUserRecord::GetSenderList(int kind)
{
    // The check also guards the index kind - 1 into the two-element arrays.
    if (kind != 1 && kind != 2)
        return nullptr;
    std::optional<std::vector<std::string>>& held = senders_[kind - 1];
    if (!held && userId > 0 && !sendersChanged_[kind - 1] && db_) {
        std::vector<std::string> list;
        if (db_->GetSenderList(userId, kind, &list) == kUsersOk)
            held = std::move(list);
    }
    return held ? &*held : nullptr;
}

bool CUserRecord::SetSenderList(int kind, const std::vector<std::string>& list)
{
    // A record never saved has nothing stored; a list it holds waits for
    // the first save.
    if ((kind != 1 && kind != 2) || userId <= 0 || !db_)
        return false;
    std::optional<std::vector<std::string>>& held = senders_[kind - 1];
    // The held list, or null when none has been read, goes along as the previous state. It is
    // dropped afterwards whether or not the database accepted the new one, so the old entries are
    // not served again.
    bool accepted = db_->SetSenderList(userId, kind, held ? &*held : nullptr, &list) == kUsersOk;
    held.reset();
    return accepted;
}

bool CUserRecord::DeleteSenderList(int kind)
{
    if ((kind != 1 && kind != 2) || userId <= 0 || !db_)
        return false;
    senders_[kind - 1].reset();
    return db_->DeleteSenderList(userId, kind) == kUsersOk;
}

// Needs db_ and a valid userId, which it uses without testing them, so a new user's row must exist
// first.
void CUserRecord::SaveAliases()
{
    if (!aliasesChanged)
        return;
    if (!aliases_) {
        db_->DeleteAliases(userId, true, false);
    } else if (flags & kUserActive) {
        std::string primary = LowerAddress(email.c_str());
        // The addresses other than the primary one, lower-cased, in their
        // order without repeats.
        auto others = [&primary](const std::vector<std::string>& list) {
            std::vector<std::string> ordered;
            std::set<std::string> seen;
            for (const std::string& address : list) {
                std::string lower = LowerAddress(address.c_str());
                // insert returns true in second only for a new address, which drops repeats while
                // ordered keeps the first position of each.
                if (!lower.empty() && lower != primary && seen.insert(lower).second)
                    ordered.push_back(lower);
            }
            return std::make_pair(ordered, seen);
        };
        std::vector<std::string> stored;
        db_->GetUserAddresses(userId, &stored, false, true, false);
        auto wanted = others(*aliases_);
        // The sets are compared, so a list that differs only in order, case, repeats or the
        // primary address is not rewritten. With primary P, the wanted list B, b, P comes down to
        // b and equals a stored b.
        if (others(stored).second != wanted.second) {
            db_->DeleteAliases(userId, true, false);
            for (const std::string& address : wanted.first)
                db_->AddAlias(userId, address.c_str(), false);
        }
    }
    // Once handled, the list is let go and the mark lowered, so the next GetAliases returns what
    // the database really stored.
    aliases_.reset();
    aliasesChanged = false;
}

void CUserRecord::SaveSpamAliases()
{
    if (!spamAliasesChanged_)
        return;
    // Replaced outright without comparing; when no list is held, the delete alone is the result.
    db_->DeleteAliases(userId, false, true);
    if (spamAliases_) {
        for (const std::string& address : *spamAliases_)
            db_->AddAlias(userId, address.c_str(), true);
    }
    spamAliases_.reset();
    spamAliasesChanged_ = false;
}

void CUserRecord::SaveSenderList(int kind)
{
    if (kind != 1 && kind != 2)
        return;
    int at = kind - 1;
    if (!sendersChanged_[at])
        return;
    if (senders_[at]) {
        // The stored list is read again here because the held one already contains the new
        // entries, and SetSenderList takes both the previous and the new state.
        std::vector<std::string> stored;
        db_->GetSenderList(userId, kind, &stored);
        db_->SetSenderList(userId, kind, &stored, &*senders_[at]);
    } else {
        db_->DeleteSenderList(userId, kind);
    }
    senders_[at].reset();
    sendersChanged_[at] = false;
}

std::string CUserRecord::JoinExtraSettings() const
{
    std::string text;
    for (const std::string& line : extra_)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Returns the name of the first setting whose value holds a control byte, or "" if there is none.
// Fields are tested first, then lists, then settings lines. A quoted line feed is stored as a
// backslash and an n, so it passes, while a raw one is reported.
std::string CUserRecord::ControlByteSetting() const
{
    const std::pair<const char*, std::string_view> texts[] = {
        {"u", GetName()}, {"p", GetPassword()}, {"d", display}, {"e", email}};
    for (const auto& [setting, text] : texts) {
        if (HoldsControlByte(text))
            return setting;
    }
    const std::pair<const char*, const std::optional<std::vector<std::string>>*> lists[] = {
        {"alias", &aliases_}, {"spamalias", &spamAliases_}, {"spamwlist", &senders_[0]}, {"spamblist", &senders_[1]}};
    for (const auto& [setting, list] : lists) {
        // Lists that are not held are skipped and not fetched, so the method never reads the
        // database.
        if (*list && std::any_of((*list)->begin(), (*list)->end(), HoldsControlByte))
            return setting;
    }
    for (const std::string& line : extra_) {
        if (HoldsControlByte(line))
            return line.substr(0, line.find('='));
    }
    return {};
}

// Writes the user as the name=value lines that ParseSettings reads back, fixed keys first and the
// settings lines after them. It is not const because lists and lines not read yet are loaded on
// the way.
std::string CUserRecord::FormatSettings()
{
    std::string text = std::string("u=") + GetName() + "\np=" + GetPassword() + "\nd=" + display + "\ne=" + email +
                       "\nmboxquota=" + std::to_string(mailboxQuota) + "\n";
    // A list that could not be read gets no line at all, whereas an empty one gives "alias=". The
    // difference matters on reading back: a missing key leaves the aliases alone, an empty value
    // replaces them.
    if (const std::vector<std::string>* list = GetAliases(0)) {
        std::string primary = LowerAddress(email.c_str());
        std::vector<std::string> others;
        for (const std::string& address : *list) {
            // The primary address already stands in the "e" line, so it is left out here, compared
            // in lower case; the others keep their spelling.
            if (LowerAddress(address.c_str()) != primary)
                others.push_back(address);
        }
        text += "alias=" + JoinAtComma(others) + "\n";
    }
    if (const std::vector<std::string>* list = GetAliases(1))
        text += "spamalias=" + JoinAtComma(*list) + "\n";
    if (const std::vector<std::string>* list = GetSenderList(1))
        text += "spamwlist=" + JoinAtComma(*list) + "\n";
    text += std::string("spamreview=") + ((flags & kUserReviewsSpam) ? "User" : "Admin") + "\n";
    text += std::string("fwd=") + ((flags & kUserForward) ? "on" : "off") + "\n";
    text += std::string("fwddeliver=") + ((flags & kUserForwardDeliver) ? "on" : "off") + "\n";
    // Must come before the join, which sees only lines already in extra_. If the load fails, the
    // text ends after the fixed keys.
    LoadSettings(false);
    return text + JoinExtraSettings();
}

// Sets the fixed keys from any source that can look up a value by name and tell a missing key from
// an empty one. With keepMissingTexts a missing text or quota keeps its present value; without it
// the text becomes "" and the quota 0.
void CUserRecord::ApplyOwnValues(const std::function<std::optional<std::string>(const char*)>& valueOf,
                                 bool keepMissingTexts)
{
    auto text = [&valueOf](const char* name) { return valueOf(name).value_or(""); };
    struct Field {
        const char* name;
        bool (CUserRecord::*set)(const char*);
    } fields[] = {{"u", &CUserRecord::SetUserName},
                  {"d", &CUserRecord::SetDisplayName},
                  {"p", &CUserRecord::SetPassword},
                  {"e", &CUserRecord::SetEmail}};
    for (const Field& field : fields) {
        if (!keepMissingTexts || valueOf(field.name))
            (this->*field.set)(text(field.name).c_str());
    }
    // The flags ignore keepMissingTexts: a missing key switches its flag off in both modes. Only
    // the exact text "User" sets the review flag.
    SetFlag(kUserReviewsSpam, text("spamreview") == "User");
    SetFlag(kUserForward, ReadsTrue(text("fwd").c_str()));
    SetFlag(kUserForwardDeliver, ReadsTrue(text("fwddeliver").c_str()));
    if (!keepMissingTexts || valueOf("mboxquota"))
        SetMailboxQuota(static_cast<int32_t>(std::strtol(text("mboxquota").c_str(), nullptr, 10)));
    for (int kind = 0; kind < 2; kind++) {
        if (std::optional<std::string> value = valueOf(kind == 0 ? "alias" : "spamalias"))
            SetAliases(SplitAtComma(value->c_str()), kind);
    }
    for (int kind = 1; kind <= 2; kind++) {
        if (std::optional<std::string> value = valueOf(kind == 1 ? "spamwlist" : "spamblist")) {
            // Held and marked instead of passed to SetSenderList, which would write at once and
            // refuse a user without an id; SaveSenderList stores it later.
            senders_[kind - 1] = SplitAtComma(value->c_str());
            sendersChanged_[kind - 1] = true;
        }
    }
}

// Takes the text as the complete state of the user: a fixed text that is missing is emptied, and
// settings lines it does not name disappear. An empty text is ignored instead of clearing
// everything.
void CUserRecord::ParseSettings(const std::string& text)
{
    if (text.empty())
        return;
    std::vector<std::string> lines = SplitSettingLines(text);
    ApplyOwnValues(
        [&lines](const char* key) -> std::optional<std::string> {
            const char* value = FindSettingValue(lines, key);
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        false);
    // The old lines must be loaded before they are cleared. Otherwise the first ChangeExtra below
    // would load them, and settings missing from the text would come back.
    LoadSettings(false);
    // ChangeExtra marks only lines it adds or alters. If the text brings no settings lines, this
    // is the only trace that the old ones were removed.
    if (!extra_.empty())
        settingsChanged = true;
    extra_.clear();
    for (const std::string& each : lines) {
        size_t equals = each.find('=');
        if (equals == std::string::npos || IsReservedSetting(each.c_str()))
            continue;
        ChangeSetting(each.substr(0, equals).c_str(), each.substr(equals + 1).c_str());
    }
}

// Applies a request as a partial change: missing texts and the quota stay, and settings lines the
// request does not name are kept, unlike in ParseSettings.
void CUserRecord::SetFromRequest(CHTTPRequest* request)
{
    if (!request)
        return;
    ApplyOwnValues(
        [request](const char* key) -> std::optional<std::string> {
            const char* value = request->GetParam(static_cast<int>(std::strlen(key)), key, 1);
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        true);
    for (int i = 0; i < request->GetQueryParamCount(); i++) {
        std::string item = request->GetQueryParamText(i) ? request->GetQueryParamText(i) : "";
        size_t equals = item.find('=');
        // Reserved names were either applied by ApplyOwnValues above or are no settings, so they
        // must not reach ChangeSetting from here.
        if (equals == std::string::npos || IsReservedSetting(item.c_str()))
            continue;
        // The request decodes each value once, however often it is asked.
        std::string name = item.substr(0, equals);
        // The item text serves only to find the name; the value comes from GetParam, which returns
        // it decoded.
        const char* value = request->GetParam(static_cast<int>(name.size()), name.c_str(), 1);
        ChangeSetting(name.c_str(), value ? value : "");
    }
}
