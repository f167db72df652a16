// The spam blocker's sender and recipient settings: the allowed and
// disallowed senders and client addresses, the recipients checked or not,
// and what the SMTP server tells of the sender.
#pragma once

#include <string>
#include <vector>

class CSpamSettingsReader;

struct SpamSenderSettings {
    // Reads the keys; the SMTP server's sender lists, where set (even
    // empty), stand for the spam blocker's own.
    void Read(const CSpamSettingsReader& read);

    // The client address is taken from the Received header the SMTP server
    // wrote; its DKIM and SPF results are read from the message.
    bool senderIPFromReceived = false;
    bool readDKIM = false;
    bool readSPF = false;
    bool autoAllowedFrom = false;
    std::vector<std::string> allowedSenders;
    bool purgeAllowedSenders = true;
    std::vector<std::string> disallowedSenders;
    std::vector<std::string> alwaysAllowedIPs;
    std::vector<std::string> relayAllowedIPs;  // empty unless RelayAllowIPs is on
    std::vector<std::string> onlyCheckRecipients;
    std::vector<std::string> ignoreRecipients;
    // An allowed sender counts without its domain authenticated by the SMTP
    // server (SPF pass or verified DKIM).
    bool allowUnauthenticated = false;
    // Envelope senders not compared with the From address, the mobile
    // provider whose senders differ from internal From addresses, and the
    // vendor's mail domain (empty: none).
    std::vector<std::string> bulkSenderDomains;
    std::string mobileDomain;
    std::string vendorDomain;
};
