// The values of one header row of the e-mail header database, as the row
// writer stores them: texts are stored whole, a missing value as "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CEmail;

struct EmailHeaderRow {
    std::string shortcode;  // the e-mail's short store key
    int64_t size = 0;       // content size in bytes
    int64_t dateEmail = 0;  // the message date, seconds since 1970
    std::string name;       // the message name (its file id in the store); required
    std::string country;    // meta value "ipcode"
    std::string ip;         // the client IP of the envelope
    std::string subject;    // decoded subject, CR, LF and TAB runs already squeezed to one blank
    std::string subjectNorm;
    std::string sender;     // the envelope sender, unwrapped; "" when there is none
    std::string from;       // the From: header address
    std::string fromName;   // the From: header display name
    std::string action, reason, data, error, remoteUid, match, virus;
    std::vector<std::string> recipients;  // envelope recipients, in order
};

// Fills row from the e-mail: its short store key, size, date (the file's
// time when it has none), name, envelope and From: addresses, subject, and
// the meta values of the processing stages. False without a name.
bool EmailHeaderRowOf(CEmail& email, EmailHeaderRow& row);
