// How code names a setting. Every descriptor key that code hands to the
// configuration accessors is written through one of these two markers, so
// that a test can find each key in the sources and check that the
// configuration descriptor (config/descriptor/) defines it:
//
//     config.GetInt(root, ConfigKey("service:port"), &port);
//     config.GetBool(root, ConfigParam("mainswitch"), &on, section);
//
// ConfigKey takes a whole key, section uid and parameter uid joined by a
// colon; ConfigParam takes a parameter uid alone, for the parameters every
// section shares (the descriptor's "types"), read with a section uid given
// separately; ConfigKeyPrefix takes the start of keys that code completes
// at run time (a language code, a rule's parameter), which the test checks
// begins at least one key of the descriptor. All check the text's form while
// compiling: lower-case letters, digits and "_", and for ConfigKey at least
// one colon between two uids, for ConfigKeyPrefix a colon after the section
// uid.
//
// ConfigKey gives a CConfigKey marked fixed: its text lies in the program's
// constant data, checked while compiling, so the text's address names the
// key for the whole run, and the typed reads remember their results by it
// (config_read_cache.h). Any other text converts to an unfixed CConfigKey,
// whose descriptor entry is looked up on every read.
#pragma once

namespace config_key_detail {

consteval bool IsUidChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Words of uid characters separated by single colons; at least minColons,
// and with openEnd the last word may be missing (a colon last).
consteval bool IsWellFormed(const char* key, int minColons, bool openEnd = false)
{
    int colons = 0;
    bool wordStart = true;
    for (const char* p = key; *p; ++p) {
        if (*p == ':') {
            if (wordStart)
                return false;
            ++colons;
            wordStart = true;
        } else if (IsUidChar(*p)) {
            wordStart = false;
        } else {
            return false;
        }
    }
    return (!wordStart || (openEnd && colons > 0)) && colons >= minColons;
}

// Not constexpr: calling it makes the compilation fail with its name in the message.
inline void DescriptorKeyIsMalformed() {}

}  // namespace config_key_detail

class CConfigKey;
consteval CConfigKey ConfigKey(const char* key);

// A descriptor key as the typed reads take it: its text, and whether it is
// fixed (made by ConfigKey).
class CConfigKey {
public:
    // A key completed or chosen at run time (null allowed): not fixed.
    constexpr CConfigKey(const char* text) : text_(text) {}

    constexpr operator const char*() const { return text_; }
    constexpr const char* Text() const { return text_; }
    // Whether the text is a constant of the program, so that its address
    // stands for it while the program runs.
    constexpr bool Fixed() const { return fixed_; }

private:
    struct FixedText {};
    constexpr CConfigKey(const char* text, FixedText) : text_(text), fixed_(true) {}
    friend consteval CConfigKey ConfigKey(const char* key);

    const char* text_;
    bool fixed_ = false;
};

consteval CConfigKey ConfigKey(const char* key)
{
    if (!config_key_detail::IsWellFormed(key, 1))
        config_key_detail::DescriptorKeyIsMalformed();
    return CConfigKey(key, CConfigKey::FixedText{});
}

consteval const char* ConfigParam(const char* uid)
{
    if (!config_key_detail::IsWellFormed(uid, 0))
        config_key_detail::DescriptorKeyIsMalformed();
    return uid;
}

consteval const char* ConfigKeyPrefix(const char* prefix)
{
    if (!config_key_detail::IsWellFormed(prefix, 1, true))
        config_key_detail::DescriptorKeyIsMalformed();
    return prefix;
}
