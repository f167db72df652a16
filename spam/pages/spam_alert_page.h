// What the spam alerts ask of the page that shows a user's quarantine: the
// link an alert mail carries and the list the mail shows.
#pragma once

#include <cstdint>
#include <string>

class CStr;
class CUserRecord;

class CSpamAlertPage {
public:
    virtual ~CSpamAlertPage() = default;
    // The value that logs user in for a while through the page's link ("" when
    // there is no web server), and the page's link with it ("" without a
    // server or public URL).
    virtual std::string AlertLoginValue(const CUserRecord& user) const = 0;
    virtual std::string AlertLink(const std::string& loginValue) const = 0;
    // user's held messages through the alert mail's template into out, its
    // link logging the reader in with loginValue; rowLimit (-1 none) and
    // period (seconds) choose the alert trigger's text. The count of rows
    // listed; -1 when the template cannot be read.
    virtual int32_t RenderAlertList(CUserRecord& user, int32_t rowLimit, int64_t period, const std::string& loginValue,
                                    CStr& out) = 0;
};
