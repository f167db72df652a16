// The settings text of a web folder.
#include "web/dav/web_folder_settings.h"

#include "core/config/config.h"
#include "foundation/text/binstr.h"
#include "web/dav/web_folder.h"

namespace {

// Parse puts this heading before the body and the readers look keys up under it, so they have to
// agree.
constexpr const char* kSection = "Default";

// Empty items are dropped: "a,,b," gives "a" and "b". Blanks around an item are kept.
std::vector<std::string> SplitAtCommas(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        if (comma != 0)
            items.emplace_back(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return items;
}

std::string JoinWithCommas(const std::vector<std::string>& items)
{
    std::string joined;
    for (const std::string& item : items)
        joined += (joined.empty() ? "" : ",") + item;
    return joined;
}

std::string ReadText(const CConfig& config, const char* key, const char* defaultValue)
{
    CStr value;
    config.ReadString(kSection, key, value, defaultValue);
    // A text that was never given any storage has null data and becomes an empty string.
    return value.data ? std::string(value.View()) : std::string();
}

bool ReadFlag(const CConfig& config, const char* key)
{
    int32_t on = 0;
    config.ReadBool(kSection, key, &on, 0);
    return on != 0;
}

}  // namespace

bool WebFolderSettings::Parse(std::string_view body)
{
    CConfig config;
    // The heading goes in front so that a body of bare "key=value" lines has a section to belong
    // to.
    const std::string text = std::string("[") + kSection + "]\n" + std::string(body);
    // All checks come before the first assignment, so after false the settings keep their former
    // values.
    if (config.LoadText(text.c_str()) != 0 || !config.DefaultSection() || !config.DefaultSection()->Items())
        return false;
    name = ReadText(config, "Name", "WebFolder");
    uri = ReadText(config, "URI", "");
    path = ReadText(config, "Path", "");
    // One pair of enclosing quotes is taken off. The length test keeps a lone quote from counting
    // as both ends.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    config.ReadInt(kSection, "Quota", &quotaMB, 0);
    enable = ReadFlag(config, "Enable");
    login = ReadFlag(config, "Login");
    notify = ReadFlag(config, "Notify");
    submit = ReadFlag(config, "Submit");
    notifyTo = SplitAtCommas(ReadText(config, "NotifyTo", ""));
    aliases = SplitAtCommas(ReadText(config, "Aliases", ""));
    return true;
}

// Overwrites the folder's settings but not its uid. The owner and browse are fixed here, as the
// settings text has no say in them.
void WebFolderSettings::ApplyTo(CWebFolder& folder, int32_t defaultQuotaMB) const
{
    folder.name = name;
    folder.SetURI(uri);
    folder.SetLocalPath(path);
    folder.owner = "Administrator";
    // Settings hold MB, the folder KB: 5 becomes 5120. A quota of 0 takes the default; if that is
    // 0 too, the folder's quota is 0, which the quota check for uploads treats as no limit.
    folder.quota = (quotaMB != 0 ? quotaMB : defaultQuotaMB) * 1024;
    folder.enable = enable;
    folder.login = login;
    folder.browse = true;
    folder.notify = notify;
    folder.notifyTo = notifyTo;
    folder.submit = submit;
    folder.aliases = aliases;
    folder.changed = true;
}

// Writes the folder's current state, so a quota taken from the default appears as a plain number.
// KB go back to whole MB, rounded down: 5120 gives 5 and 1536 gives 1. The uid is written too,
// though Parse does not read it.
std::string WebFolderSettings::Write(const CWebFolder& folder)
{
    auto onOff = [](bool on) { return on ? "on" : "off"; };
    auto trueFalse = [](bool on) { return on ? "true" : "false"; };
    return std::string("[Default]\n") + "Name=" + folder.name + "\nURI=" + folder.uri + "\nuid=" + folder.uid +
           "\nenable=" + onOff(folder.enable) + "\nlogin=" + onOff(folder.login) + "\nPath=" + folder.LocalPath() +
           "\nQuota=" + std::to_string(folder.quota / 1024) + "\nSubmit=" + trueFalse(folder.submit) +
           "\nAliases=" + JoinWithCommas(folder.aliases) + "\nNotify=" + trueFalse(folder.notify) +
           "\nNotifyTo=" + JoinWithCommas(folder.notifyTo) + "\n";
}
