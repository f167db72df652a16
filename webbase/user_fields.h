// The user fields that pages post: the settings a logged-in user may change
// on the own record (profile and preferences on an allow list), values
// added to and removed from list settings, dates, and the password. They
// are taken only from a POST body that carries the session's form token.
#pragma once

#include <cstdint>
#include <string_view>

class CHTTPRequest;
class CLog;
class CUserDatabase;
class CUserRecord;
class CWebSession;

// What the password change among the fields did.
enum PasswordChangeResult : int32_t {
    kPasswordChangeNone = 0,          // none was asked for, or the password was changed
    kPasswordChangeMismatch = 1,      // "setusrpassword2" differs from the new password
    kPasswordChangeEmpty = 2,         // the new password is empty
    kPasswordChangeWrongCurrent = 3,  // "setusrpasswordold" is not the current password
};

class CUserFields {
public:
    // users and log are not owned; either may be null (without users
    // nothing is ever changed, without log nothing is logged).
    CUserFields(CUserDatabase* users, CLog* log);

    // Whether the fields may set the setting name (exact, lower case): the
    // profile and preference settings of the allow list in user_fields.cpp.
    // Aliases, spam aliases and lists, flags, rights and quotas are never on it.
    static bool IsAllowedSetting(std::string_view name);

    // Applies the user field items of request's POST body to the session's
    // user and saves the record (without touching its login time) when a
    // stored value changed. Nothing is looked at for a request that is not a
    // POST, that carries the field "discard", or without a session user;
    // query items never count. A body with user fields but without the
    // session's form token changes nothing and is logged as a Warning.
    // Sets passwordChangeResult; true when the record was saved.
    bool Apply(CWebSession* session, CHTTPRequest* request);

    // Applies one body item (its text "name=value", still URL-encoded) to
    // user; the items' other fields are read from request:
    // - "adduserfielddata" + setting (cut at '.' or '='): the field
    //   "adduserfieldvalue" + setting, trimmed, joins the setting's comma
    //   list unless it is empty or there already;
    // - "deleteuserfielddata" + setting (cut likewise): every value of the
    //   fields "userdatalist" + setting leaves the list;
    // - "setuserdate" + setting (cut likewise): the fields setting + "Day",
    //   + "Month" and + "Year" (decimal numbers) are stored as
    //   "month/day/year" where the local time zone reads dates month first
    //   (foundation/time/time_zone.h), else "day/month/year";
    // - "setusrfield" + setting + "=" + value: the value, URL-decoded and
    //   trimmed, is stored;
    // - "setusrpassword=" + value: the new password, URL-decoded; refused
    //   when empty, when the field "setusrpassword2" is there and differs,
    //   or when the field "setusrpasswordold" is not the current password
    //   (passwordChangeResult says which; no password reaches the log).
    // Settings off the allow list are never touched. Stored values are
    // quote-escaped (foundation/text/quoting.h), so a line break cannot add
    // a setting. True when a stored value changed.
    bool ApplyField(CHTTPRequest* request, CUserRecord& user, std::string_view item);

    int32_t passwordChangeResult = kPasswordChangeNone;

private:
    // The password change of ApplyField; true when the password changed.
    bool ChangePassword(CHTTPRequest* request, CUserRecord& user);
    // A Message line at level 5 to the log about the user's password change.
    void LogPasswordChange(const CUserRecord& user, const char* what) const;

    CUserDatabase* users;
    CLog* log;
};
