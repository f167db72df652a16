// The rules every user name and every value of a user's settings text
// keep, checked where a user enters or changes in the user database (the
// user verbs, the imports, the directory synchronisation): a name becomes a
// file name ("<name>.user") in exports, a line of settings texts and of the
// USERDELETE body, and a CSV field, so it must be one file name and one
// line; a value is the rest of its settings line, which has no escape, so
// it holds no control byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest name in bytes: with ".user" appended it is still one file
// name of at most 255 bytes.
inline constexpr size_t kUserNameMaxBytes = 250;

// Why a name breaks the rule.
enum class UserNameFault {
    kNone,
    kEmpty,
    kDots,        // "." or ".."
    kSeparator,   // holds '/' or '\' (which becomes '/' on disk)
    kControl,     // holds a byte below 0x20 or 0x7F (NUL, TAB, CR, LF ...)
    kTooLong,     // more than kUserNameMaxBytes bytes
};

UserNameFault CheckUserName(std::string_view name);

// "User name '<name>' refused: <reason>", with the name's control bytes
// shown as \xNN and cut to 64 bytes; "" for kNone.
std::string UserNameRefusal(std::string_view name, UserNameFault fault);

// Whether text holds a control byte (below 0x20, or 0x7F).
bool HoldsControlByte(std::string_view text);

// "Setting '<setting>' of user '<name>' refused: it holds a control
// character", both shown as UserNameRefusal shows a name.
std::string UserSettingRefusal(std::string_view name, std::string_view setting);
