// The webmail settings of a user that the message list and view follow:
// how a message is shown, how a reply quotes its original, the signature,
// the list's text previews and whether recipients join the address book.
#pragma once

#include <cstdint>
#include <string>

class CUserRecord;

struct WebMailUserSettings {
    bool htmlView = true;          // "emlviewhtml": "HTML" (any case) shows HTML mail as HTML
    int32_t lineWidth = 0;         // "emlviewlinewidth": plain text wrapped there; 0 not at all
    int32_t snippetWidth = 100;    // the list's previews: the line width when one is set
    bool snippets = false;         // "emlviewsnippet": a text preview in each row of the list
    char replyChar = '>';          // the first character of "emlrplychar"; "none" a blank
    bool includeOriginal = true;   // "emlrplyinclude": a reply or forward quotes its original
    std::string signature;         // "emlsignature" (its \n, \r and \t escapes resolved); "" none
    bool autoAddBook = false;      // "emlautoaddbook": sending adds new recipients to the address book

    // The settings of user; a setting the user has not set keeps its
    // default above, a line width below 0 counts as 0.
    static WebMailUserSettings Read(const CUserRecord& user);
};
