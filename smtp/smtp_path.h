// The address of an SMTP path argument, as MAIL FROM, RCPT TO and VRFY
// give it: "<ann@example.test>" or a bare address.
#pragma once

#include <string>

// The text between the first "<" and the last ">" after it, trimmed of
// blanks and tabs; without them, the first word of text.
std::string PathAddress(const std::string& text);
