// The text a webmail compose form starts with: the user's signature and,
// in a reply or forward that quotes its original, the original's header
// block and its lines each after the reply character.
#pragma once

#include "web/webmail_user_settings.h"

#include <cstdint>
#include <string>

// What a reply or forward quotes of its original, as UTF-8.
struct WebMailQuotedOriginal {
    std::string from, to, date, subject;  // the header values (the subject decoded)
    std::string text;                     // the plain text
};

// The compose text area's starting text (plain text, for the caller to
// escape) and its height in rows.
struct WebMailComposeText {
    std::string text;
    int32_t rows = 25;
};

// The marker line before a quoted original's header block.
inline constexpr const char* kOriginalMessageMarker = "----- Original Message -----";

// Without an original (null), or with settings.includeOriginal off: two CR
// LF, then the signature and CR LF when there is one; 25 rows. Quoting an
// original: the signature after two CR LF (a CR LF alone when the original
// already holds the signature), CR LF, the header block (two CR LF, the
// marker, "From: ", "To: ", "Sent: " and "Subject: " lines) and each line
// of the original's text after settings.replyChar; as many rows as the
// original has lines (counted up to 50) plus 10, at least 25. Every line
// ends CR LF.
WebMailComposeText ComposeStartText(const WebMailUserSettings& settings, const WebMailQuotedOriginal* original);
