/*
 * Decides whether a user name may be used and words the refusal. CheckUserName finds the fault,
 * UserNameRefusal turns it into a sentence, and the settings functions apply the same control byte
 * test to other texts. Names and settings pass through Shown before they enter a message, so a
 * refused line break cannot split it.
 */
#include "users/user_name_rule.h"

#include <algorithm>
#include <cstdio>

namespace {

// text with its control bytes as \xNN, cut to 64 bytes.
// A byte below 0x20 (NUL, TAB, CR, LF ...) or DEL.
bool IsControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

std::string Shown(std::string_view text)
{
    // The limit counts bytes of the input, not of the result: 70 plain bytes give 64 and "...",
    // while a control byte takes four characters, such as \x0A for LF.
    constexpr size_t kShown = 64;
    std::string shown;
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsControlByte(c)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > kShown)
        shown += "...";
    return shown;
}

}  // namespace

UserNameFault CheckUserName(std::string_view name)
{
    // The first fault found is the one reported, so an overlong name that also holds '/' gives
    // kTooLong.
    if (name.empty())
        return UserNameFault::kEmpty;
    if (name == "." || name == "..")
        return UserNameFault::kDots;
    if (name.size() > kUserNameMaxBytes)
        return UserNameFault::kTooLong;
    // Unsigned matters: as a negative char, a UTF-8 byte from 0x80 up would compare below 0x20.
    for (unsigned char c : name) {
        if (IsControlByte(c))
            return UserNameFault::kControl;
        if (c == '/' || c == '\\')
            return UserNameFault::kSeparator;
    }
    return UserNameFault::kNone;
}

std::string UserNameRefusal(std::string_view name, UserNameFault fault)
{
    const char* reason = nullptr;
    switch (fault) {
    case UserNameFault::kNone:
        return std::string();
    case UserNameFault::kEmpty:
        reason = "it is empty";
        break;
    case UserNameFault::kDots:
        reason = "it cannot be \".\" or \"..\"";
        break;
    case UserNameFault::kSeparator:
        reason = "it holds '/' or '\\'";
        break;
    case UserNameFault::kControl:
        reason = "it holds a control character";
        break;
    case UserNameFault::kTooLong:
        // The number is written out here and must change together with kUserNameMaxBytes.
        reason = "it is longer than 250 bytes";
        break;
    }
    return "User name '" + Shown(name) + "' refused: " + reason;
}

bool HoldsControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return IsControlByte(static_cast<unsigned char>(c)); });
}

std::string UserSettingRefusal(std::string_view name, std::string_view setting)
{
    return "Setting '" + Shown(setting) + "' of user '" + Shown(name) + "' refused: it holds a control character";
}
