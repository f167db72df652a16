// The settings text of a web folder that the administration verbs exchange:
// configuration-file lines of a "[Default]" section (Name, URI, uid,
// enable, login, Path, Quota, Submit, Aliases, Notify, NotifyTo).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CWebFolder;

struct WebFolderSettings {
    std::string name = "WebFolder";
    std::string uri;
    std::string path;
    int32_t quotaMB = 0;  // 0: the component's quota
    bool enable = false;
    bool login = false;
    bool notify = false;
    bool submit = false;
    std::vector<std::string> notifyTo;
    std::vector<std::string> aliases;

    // Reads body (lines without their section header, which is put before
    // them): keys without regard to case, the defaults above for absent
    // ones, Path without surrounding quotes, the lists split at ",". false
    // when the text holds no line.
    bool Parse(std::string_view body);
    // Sets folder's name, URI, path, owner ("Administrator"), quota
    // (quotaMB, or defaultQuotaMB when 0, in KB), flags and lists; browse
    // on; the folder is marked changed.
    void ApplyTo(CWebFolder& folder, int32_t defaultQuotaMB) const;

    // The settings of folder as the text the verbs answer: "[Default]\n",
    // then "Name=", "URI=", "uid=", "enable=" and "login=" (on or off),
    // "Path=", "Quota=" (MB), "Submit=" (true or false), "Aliases=",
    // "Notify=", "NotifyTo=", one line each.
    static std::string Write(const CWebFolder& folder);
};
