// IMAP quoted strings (RFC 3501, section 4.3) as the client writes and
// reads them: mailbox names, the login and the APPEND date.
#pragma once

#include <string>
#include <string_view>

// text between double quotation marks, each '"' and '\' inside preceded by
// a backslash; an empty text gives two quotation marks. The caller makes
// sure that text can be quoted (CanQuote).
std::string QuoteString(std::string_view text);
// Whether text can travel as a quoted string: no CR, LF or NUL, which
// would end or cut the command line.
bool CanQuote(std::string_view text);
// A text that begins and ends with '"' (two characters at least) with its
// escapes ("\"" and "\\") resolved and the marks removed; any other text as
// it is.
std::string UnquoteString(std::string_view text);
// A mailbox name (UTF-8) for a command: modified UTF-7, quoted.
std::string EncodeFolderName(std::string_view name);
