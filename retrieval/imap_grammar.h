// Checks of texts that go into IMAP command lines and header fields against
// the IMAP grammar (RFC 3501, section 9): message flags and the date-time of
// APPEND, which reach the client from message header fields.
#pragma once

#include <string>
#include <string_view>

// Whether c may stand in an atom (no atom-special, control or 8-bit byte).
bool IsIMAPAtomChar(char c);
// Flags for APPEND from a list of flags separated by blanks, parentheses
// around it allowed: the same flags (each "\" atom or keyword atom) without
// "\Recent", which only the server sets, joined by one blank. Empty when
// the text holds anything else, so that it is left out whole.
std::string AppendFlagsOf(std::string_view text);
// Whether text, with or without its quotation marks, is an IMAP date-time
// ("dd-Mon-yyyy hh:mm:ss +zzzz", the day also " d").
bool IsIMAPDateTime(std::string_view text);
// text without enclosing quotation marks.
std::string_view WithoutQuotes(std::string_view text);
