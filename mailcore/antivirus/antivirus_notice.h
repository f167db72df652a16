// The virus notification the antivirus process sends about a message it
// blocked, marked or changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEmail;
class CSZList;

// What a virus notification tells about the message it is about.
struct AntivirusNoticeFacts {
    bool allowed = true;
    bool marked = false;
    std::string reason;         // why, as the process worded it
    std::string subject;        // the message's subject
    std::string sender;         // its envelope sender, BATV/SRS unwrapped
    std::vector<std::string> recipients;  // its envelope recipients
    std::string primaryDomain;
    std::vector<std::string> infectedNames;  // parallel to virusNames
    std::vector<std::string> virusNames;
    std::string blockedFile;    // the disallowed attachment's name, if any
    std::string productName;
};

// Who sends the notification and who gets it.
struct AntivirusNoticeSetup {
    std::string fromName;       // empty: "Postmaster"
    std::string fromAddress;    // empty: the first administrator
    std::string subject;        // empty: "Virus warning: '<subject>'"
    std::string body;           // empty: the built-in text
    uint32_t to = 0;            // AntivirusNoticeTo bits
};

// The notification's subject: the custom one with "<subject>" replaced, or
// "Virus warning: '%s'".
std::string AntivirusNoticeSubject(const std::string& custom, const std::string& subject);
// The notification's body: the custom text or the built-in one, "<action>"
// becoming "Blocked - ", "Modified - " or "Marked - " with the reason, then
// the placeholders <domain>, <recipientdomain>, the first <virus...> and
// <attachment...> tags (their text followed by the infected list or the
// blocked file name, a blank when there is none), <virus>, <attachment>,
// <subject>, <from> and <to>.
std::string AntivirusNoticeBody(const std::string& custom, const AntivirusNoticeFacts& facts);

// The notification as a new message (in memory) with its envelope, From,
// To and the auto-generated marks; null when no recipient was chosen or the
// administrator list is empty.
std::unique_ptr<CEmail> MakeAntivirusNotice(const AntivirusNoticeSetup& setup, const AntivirusNoticeFacts& facts,
                                            const CSZList& administrators);
