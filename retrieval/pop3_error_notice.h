// The error notice of a failed account check: a message to the
// administrators and/or the account's own address, by the kind of error
// (authentication, connection, other), sent at most once per account until
// its settings change. Its subject, text and sender are templates with the
// tokens "<email>", "<error>", "<errornum>", "<product>", "<company>" and,
// in the sender, "<adminemail>".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CEmailProcessOwner;
class CEmailStore;
class CLog;
class CPOP3Account;

// Notice kinds, as the bits of the user-notice setting.
enum POP3NoticeCategory : uint32_t {
    kNoticeNone = 0,
    kNoticeAuth = 2,
    kNoticeConnection = 4,
    kNoticeOther = 8,
};

struct CPOP3NoticeSettings {
    uint32_t userCategories = 0;  // POP3NoticeCategory bits sent to the account's address
    bool admin = false;           // notices go to the administrators
    std::string subject;
    std::string body;
    std::string sender;
    std::string product;
    std::string company;
};

class CPOP3ErrorNotice {
public:
    // Where notices are made and submitted; either may be null (then none
    // is sent). log may be null.
    CPOP3ErrorNotice(const CPOP3NoticeSettings& settings, CEmailProcessOwner* processor, CEmailStore* processStore,
                     CLog* log);

    // The kind of an error: "Auth" in the text (any case) authentication;
    // code 0 or -1 connection; -27 authentication; another code with a
    // text other; else none.
    static uint32_t Category(int32_t code, const std::string& text);

    // Sends the account's notice for the error when one is due and none
    // was sent since its settings changed (setting the account's flag).
    // True when a notice was submitted.
    bool Send(CPOP3Account& account, int32_t code, const std::string& text, time_t now);

private:
    std::string Fill(std::string text, const CPOP3Account& account, int32_t code, const std::string& error) const;

    const CPOP3NoticeSettings& settings;
    CEmailProcessOwner* processor;
    CEmailStore* processStore;
    CLog* log;
};
