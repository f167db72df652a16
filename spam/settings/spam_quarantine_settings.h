// The spam blocker's quarantine settings: its web pages, the alert of a
// full quarantine and the users' alerts of their quarantined mail.
#pragma once

#include <cstdint>
#include <string>

class CSpamSettingsReader;

struct SpamQuarantineSettings {
    void Read(const CSpamSettingsReader& read);

    bool webUI = false;
    std::string webUIFormat;
    bool webUILog = false;
    bool webUIResendMarked = false;
    bool quarantineAlert = false;
    int32_t quarantineAlertAfter = 0;
    bool alertUsers = false;
    int32_t alertUsersAfter = 0;
    int64_t alertUsersAgeSeconds = 0;
    int64_t alertIntervalSeconds = 0;
    std::string administratorPassword;
};
