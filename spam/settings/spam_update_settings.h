// The spam blocker's update settings: where and how often its agent and
// expression files are fetched, the proxy they are fetched through, and the
// actions of the downloaded expression files.
#pragma once

#include <cstdint>
#include <string>

class CSpamSettingsReader;

// The downloadable expression files, in the order of their action keys.
enum SpamUpdateFile : int32_t { kUpdateURL, kUpdateContent, kUpdateSubject, kUpdateSender, kUpdateFileCount };

struct SpamUpdateSettings {
    // Reads the keys; the host and port only while updates are on.
    void Read(const CSpamSettingsReader& read);

    // The update files are fetched only with updates on and a host set.
    bool enabled = true;
    std::string host;
    int32_t port = 443;
    int32_t expressionActions[kUpdateFileCount] = {};  // 0: the file's expressions unused
    int32_t period = 14400;                            // seconds between agent-file looks
    int32_t fileRefreshPeriod = 3600;                  // seconds between expression-file looks
    int32_t proxyType = 0;
    std::string proxyHost;
    int32_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
};
