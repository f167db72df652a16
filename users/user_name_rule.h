// The rule every user name keeps, checked where a name enters the user
// database (the user verbs, the imports, the directory synchronisation): a
// name becomes a file name ("<name>.user") in exports, a line of settings
// texts and of the USERDELETE body, and a CSV field, so it must be one
// file name and one line.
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
