/*
 * Turns the user fields of a posted form into changes of the logged-in user's record. Apply
 * gathers the body items that carry a known prefix, demands the session's form token, loads the
 * record once, runs ApplyField on each item and saves only when a stored value changed. ApplyField
 * picks the kind of change by prefix, cuts the setting name out of the item and checks it against
 * the allow list before anything is read or stored; password items branch off to ChangePassword.
 * The reason for a refused password stays in passwordChangeResult, which Apply resets at its
 * start, so it must be read before the next call.
 */
#include "webbase/user_fields.h"

#include "webbase/form_token.h"
#include "core/logs/log.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/text/string_trim.h"
#include "foundation/time/time_zone.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The settings a user may change on the own record: the profile and the
// preferences the pages offer. Everything else (aliases, spam aliases and
// sender lists, flags, rights such as "archivereview" or "p3denableui",
// quotas, the POP3 download that its own page keeps) stays out.
constexpr std::string_view kUserFieldSettings[] = {
    "d",                     // display name
    "emlstyle",              // style sheet of the pages
    "emlviewlistcount",      // webmail: messages per batch
    "emlviewsnippet",        // webmail: preview lines in the list
    "emlviewlinewidth",      // webmail: line width of plain text
    "emlviewhtml",           // webmail: show HTML mail as HTML
    "emlrplyinclude",        // webmail: quote the message in a reply
    "emlsignature",          // webmail: signature
    "emlsentitems",          // webmail: keep a copy of sent mail
    "spamadv",               // spam pages: show the advanced controls
    "archiveviewlistcount",  // archive: messages per batch
    "archiveviewlinewidth",  // archive: line width of plain text
    "archiveviewhtml",       // archive: show HTML mail as HTML
};

// Decides how ApplyField cuts the setting name out of an item and which companion fields it reads
// for the new value.
enum class UserFieldKind { kAddListValue, kDeleteListValue, kDate, kValue };

struct UserFieldPrefix {
    std::string_view prefix;
    UserFieldKind kind;
};

// None of these prefixes begins another one, so the order of the table does not matter and the
// first match is the only one.
constexpr UserFieldPrefix kUserFieldPrefixes[] = {
    {"adduserfielddata", UserFieldKind::kAddListValue},
    {"deleteuserfielddata", UserFieldKind::kDeleteListValue},
    {"setuserdate", UserFieldKind::kDate},
    {"setusrfield", UserFieldKind::kValue},
};

// The '=' belongs to the match: without it "setusrpassword2=" and "setusrpasswordold=", which only
// accompany the new password, would each start a password change of their own.
constexpr std::string_view kPasswordItem = "setusrpassword=";

// Matches the prefix only. An item whose setting is off the allow list still counts here and is
// turned down later, in ApplyField.
bool IsUserFieldItem(std::string_view item)
{
    if (item.starts_with(kPasswordItem))
        return true;
    return std::any_of(std::begin(kUserFieldPrefixes), std::end(kUserFieldPrefixes),
                       [item](const UserFieldPrefix& field) { return item.starts_with(field.prefix); });
}

// The URL-decoded value of the body field name; null when there is none.
const char* PostedField(CHTTPRequest* request, const std::string& name)
{
    return request->GetFormField(static_cast<int>(name.size()), name.c_str(), 1);
}

// The entries of a comma list, trimmed, empty ones left out.
std::vector<std::string> SplitUserFieldList(std::string_view text)
{
    std::vector<std::string> entries;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view entry = TrimmedView(text.substr(0, comma));
        // Blank entries vanish, so "a, ,b" gives "a" and "b", and the next store of the list
        // writes it without the gap.
        if (!entry.empty())
            entries.emplace_back(entry);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return entries;
}

// Stores text quote-escaped under name; true when the stored value changed.
bool StoreUserField(CUserRecord& user, const std::string& name, const std::string& text)
{
    return user.ChangeQuotedSetting(name.c_str(), text);
}

// The comma is left out only while joined is empty. That works because neither SplitUserFieldList
// nor the add case lets an empty entry into the list.
bool StoreUserFieldList(CUserRecord& user, const std::string& name, const std::vector<std::string>& entries)
{
    std::string joined;
    for (const std::string& entry : entries)
        joined += (joined.empty() ? "" : ",") + entry;
    return StoreUserField(user, name, joined);
}

// A date field: 1 to 9 decimal digits.
bool IsDateNumber(const char* text)
{
    const size_t length = text ? strlen(text) : 0;
    // strspn must cover the whole text, so signs, blanks and decimal points are refused. Nine
    // digits at most, 999999999, fit a 32-bit long, which keeps the later atol calls in range.
    return length > 0 && length <= 9 && strspn(text, "0123456789") == length;
}

}  // namespace

CUserFields::CUserFields(CUserDatabase* database, CLog* target) : users(database), log(target) {}

bool CUserFields::IsAllowedSetting(std::string_view name)
{
    return std::find(std::begin(kUserFieldSettings), std::end(kUserFieldSettings), name) !=
           std::end(kUserFieldSettings);
}

bool CUserFields::Apply(CWebSession* session, CHTTPRequest* request)
{
    // Reset before any early return, so the outcome of an earlier request is not taken for this
    // one's.
    passwordChangeResult = kPasswordChangeNone;
    if (!users || !session || !session->HasUser() || !request || !request->method.data ||
        strcasecmp(request->method.data, "POST") != 0 || request->HasFormField(7, "discard"))
        return false;
    // The items are collected before the token is checked, so that a post without any user field
    // returns quietly and is not logged as one lacking its token.
    std::vector<std::string> items;
    const int count = request->GetFormFieldCount();
    for (int i = 0; i < count; ++i)
        if (const char* item = request->GetFormFieldAt(i); item && IsUserFieldItem(item))
            items.emplace_back(item);
    if (items.empty())
        return false;
    if (!HasFormToken(session, request)) {
        if (log && log->Passes(kLogWarning, kLogVerbose))
            log->Write(kLogWarning, kLogVerbose,
                       ("User " + std::string(session->user.data) +
                        " posted user fields without the form's token: nothing was changed")
                           .c_str());
        return false;
    }
    std::unique_ptr<CUserRecord> user = users->FindRecord(session->user.data, true);
    if (!user)
        return false;
    bool changed = false;
    // ApplyField stands left of the ||, so it runs for each item; the other way round, the first
    // change would keep the remaining items from being applied.
    for (const std::string& item : items)
        changed = ApplyField(request, *user, item) || changed;
    // A refused password alone also ends here with false; the caller tells it from "nothing to do"
    // by passwordChangeResult.
    if (!changed)
        return false;
    if (users->SaveUser(user.get(), true, false) == 1)
        return true;
    if (log)
        log->Write(kLogError, kLogGeneral,
                   ("User " + std::string(user->GetName()) + ": the changed user fields could not be saved").c_str());
    return false;
}

bool CUserFields::ApplyField(CHTTPRequest* request, CUserRecord& user, std::string_view item)
{
    if (!request)
        return false;
    if (item.starts_with(kPasswordItem))
        return ChangePassword(request, user);
    const auto field = std::find_if(std::begin(kUserFieldPrefixes), std::end(kUserFieldPrefixes),
                                    [item](const UserFieldPrefix& known) { return item.starts_with(known.prefix); });
    if (field == std::end(kUserFieldPrefixes))
        return false;
    const std::string_view rest = item.substr(field->prefix.size());
    // An image button posts its name with ".x" and ".y" added, so "adduserfielddataspamadv.x=3"
    // must yield "spamadv". A "setusrfield" item is cut at '=' alone. With no separator the whole
    // rest is the name.
    const std::string name(rest.substr(0, rest.find_first_of(field->kind == UserFieldKind::kValue ? "=" : ".=")));
    if (!IsAllowedSetting(name))
        return false;
    switch (field->kind) {
    case UserFieldKind::kAddListValue: {
        const char* given = PostedField(request, "adduserfieldvalue" + name);
        const std::string value(TrimmedView(given ? given : ""));
        std::vector<std::string> entries = SplitUserFieldList(user.GetSetting(name.c_str()));
        // The comparison is exact, including case. It also makes a repeated item harmless: the
        // ".y" half of an image button finds the value its ".x" half has just added.
        if (value.empty() || std::find(entries.begin(), entries.end(), value) != entries.end())
            return false;
        entries.push_back(value);
        return StoreUserFieldList(user, name, entries);
    }
    case UserFieldKind::kDeleteListValue: {
        // The closing '=' keeps the fields of a setting whose name merely begins with this one
        // from matching: "userdatalistd=" does not match "userdatalistdx=".
        const std::string listField = "userdatalist" + name + "=";
        std::vector<std::string> entries = SplitUserFieldList(user.GetSetting(name.c_str()));
        const size_t before = entries.size();
        // The body is walked by index because several fields may carry the same name, one for each
        // value to remove.
        const int count = request->GetFormFieldCount();
        for (int i = 0; i < count; ++i) {
            const char* posted = request->GetFormFieldAt(i);
            if (!posted || strncmp(posted, listField.c_str(), listField.size()) != 0)
                continue;
            std::string value(posted + listField.size());
            // The item is still URL-encoded, so the value is decoded in place and cut to the
            // length the decoder returns. It has to be decoded before the comparison, as the
            // stored entries are plain text.
            value.resize(static_cast<size_t>(URLDecodeN(static_cast<int32_t>(value.size()), value.data(), 1)));
            const std::string trimmed(TrimmedView(value));
            // Removes each entry equal to the value, so duplicates in the stored list go together.
            entries.erase(std::remove(entries.begin(), entries.end(), trimmed), entries.end());
        }
        // Without a removal nothing is written, so a list that merely has odd spacing is not
        // rewritten and does not count as changed.
        return entries.size() != before && StoreUserFieldList(user, name, entries);
    }
    case UserFieldKind::kDate: {
        const char* day = PostedField(request, name + "Day");
        const char* month = PostedField(request, name + "Month");
        const char* year = PostedField(request, name + "Year");
        // One missing or non-numeric part drops the whole date, and the stored one stays.
        if (!IsDateNumber(day) || !IsDateNumber(month) || !IsDateNumber(year))
            return false;
        // The numbers are written without leading zeros: Day "05", Month "12", Year "2026" are
        // stored as "12/5/2026" where the month comes first and as "5/12/2026" elsewhere.
        const long first = atol(IsUSTimeZone() ? month : day);
        const long second = atol(IsUSTimeZone() ? day : month);
        return StoreUserField(user, name, std::to_string(first) + "/" + std::to_string(second) + "/" +
                                              std::to_string(atol(year)));
    }
    case UserFieldKind::kValue: {
        // The value is fetched by field name instead of being cut from item, because item is still
        // encoded. An empty value is stored too, which is how a user clears a setting.
        const char* given = PostedField(request, std::string(field->prefix) + name);
        return StoreUserField(user, name, std::string(TrimmedView(given ? given : "")));
    }
    }
    return false;
}

// The checks run in order: empty, mismatch, wrong current password. The first that fails sets the
// result code and returns with the record untouched.
bool CUserFields::ChangePassword(CHTTPRequest* request, CUserRecord& user)
{
    const char* given = PostedField(request, "setusrpassword");
    const std::string password = given ? given : "";
    if (password.empty()) {
        LogPasswordChange(user, "failed: empty password");
        passwordChangeResult = kPasswordChangeEmpty;
        return false;
    }
    const char* again = PostedField(request, "setusrpassword2");
    // The repeated password is compared only when the form sent it; a form without that field goes
    // on to the next check.
    if (again && password != again) {
        LogPasswordChange(user, "failed: passwords did not match");
        passwordChangeResult = kPasswordChangeMismatch;
        return false;
    }
    const char* current = PostedField(request, "setusrpasswordold");
    // Zero from Authenticate is taken as a match. Unlike the repeated password this check is not
    // optional: a missing field is tried as an empty password, and without a user database the
    // change is refused.
    if (!users || users->Authenticate(user.GetName(), current ? current : "", nullptr, nullptr) != 0) {
        LogPasswordChange(user, "failed: current password incorrect");
        passwordChangeResult = kPasswordChangeWrongCurrent;
        return false;
    }
    LogPasswordChange(user, "");
    // Sets the password in the loaded record only; the true returned here is what makes Apply save
    // it.
    return user.SetPassword(password.c_str());
}

void CUserFields::LogPasswordChange(const CUserRecord& user, const char* what) const
{
    // The level is tested before the line is put together, so a log that does not want it costs no
    // string work.
    if (!log || !log->Passes(kLogMessage, kLogDebug))
        return;
    std::string line = "User " + std::string(user.GetName()) + " password change";
    // An empty text stands for a change that passed the checks, and the line then ends after
    // "password change".
    if (*what)
        line += std::string(" ") + what;
    log->Write(kLogMessage, kLogDebug, line.c_str());
}
