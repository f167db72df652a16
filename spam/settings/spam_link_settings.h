// The spam blocker's settings for linked hosts: the DNS block lists they are
// looked up in and the downloads of linked pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSpamSettingsReader;

// A DNS block-list zone of linked hosts and the action of its key.
struct SpamURLZone {
    std::string zone;
    int32_t action;
};

struct SpamLinkSettings {
    // Reads the zones and the download switch; the download's further keys
    // only while it is on.
    void Read(const CSpamSettingsReader& read);

    bool urlDownload = false;
    bool urlDownloadContentPhrase = false;
    int32_t urlDownloadFailAction = 1;
    int64_t urlDownloadCacheBytes = 24 * 1048576LL;
    int64_t urlDownloadExpirySeconds = 7 * 86400LL;
    // The zones of every zone key, each with its key's action.
    std::vector<SpamURLZone> urlZones;
};
