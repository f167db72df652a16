// The spam blocker's folder tools: the sender IPs and the linked domains of
// the mail stored in a folder and its immediate subfolders, each new value
// appended to a list file (one a line) that grows from run to run.
#pragma once

#include <cstdint>

// The value of each stored message's "X-Originating-IP:" header (blanks
// skipped, cut at '\', '/', a blank, ']', CR, LF or tab, then '[', ']' and
// blanks trimmed) that the list file lacks is appended with a line feed.
// Documents that are not e-mails and folders that cannot be read are
// passed over. The number of values appended; kSpamFailed (nothing done)
// when the list file cannot be opened for appending.
int32_t ExtractOriginatingIPs(const char* folder, const char* listFile);

// The registrable domain of every host the links of each stored message's
// texts name (HTML and plain) that the list file lacks and that is no
// well-known domain is appended with a line feed. Results as
// ExtractOriginatingIPs.
int32_t ExtractURLDomains(const char* folder, const char* listFile);
