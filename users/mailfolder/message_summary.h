// Search criteria answered for one stored message: header tests read the
// message's first entry only, flags and size come from the folder index,
// and a body search loads a message whose top part is not plain text or
// HTML only as far as its first text part.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/text_buffer.h"
#include "users/mailfolder/message_cache_entry.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

class CEmailStore;
class CMailFolderStore;

// One criterion: its code character (see Matches), the text searched for,
// a second text (the header value for 'H') and a number (size or time_t).
struct SSearchCriterion {
    char code = '*';
    std::string text;
    std::string second;
    int64_t number = 0;
};

class CMessageSummary {
public:
    // A message that must be loaded for a body search is kept in store (when
    // given) as a cached message file under namePrefix and its UID.
    explicit CMessageSummary(const char* namePrefix = "", CEmailStore* store = nullptr)
        : namePrefix(namePrefix ? namePrefix : ""), messageStore(store)
    {
    }
    virtual ~CMessageSummary() = default;

    // The message: its folder, its sequence number and its first entry.
    void SetMessage(CMailFolderStore* folder, int32_t seq, std::unique_ptr<CMessageCacheEntry> entry);

    // 1 when the message satisfies the criterion, else 0. Codes: '*' all;
    // '2' To, '4' From, 'C' Cc, '-' Bcc, 'S' Subject, 'H' any header (text
    // names it, second is searched); 'T' headers or body, 'B' body; '<' and
    // '>' size below and above number; '[', '@', ']' received before, on
    // (the same UTC day) and since number; '{', '=', '}' the same for the
    // Date: header; 'U' a UID or UID range "n:m" ('*' is the largest UID);
    // 'K' never, 'k' always; flag tests 'A'/'a' answered, 'D'/'d' deleted,
    // 'G'/'g' draft, 'F'/'f' flagged, 'N' new (recent, unseen), 'O' not
    // recent, 'R' recent, 'E'/'e' seen; any other code always matches.
    int Matches(const SSearchCriterion& criterion);
    // The Date: header's time; now when it is missing or empty.
    int64_t GetSentDate();
    // 1 when the first header field that begins with name has a non-empty
    // value holding text (case-insensitive).
    int HeaderContains(const char* name, const std::string& text);
    // 1 when the body text is not empty and holds text (case-insensitive).
    int BodyContains(const std::string& text);

    void SetClock(time_t (*now)(time_t*)) { clock = now; }

private:
    std::string namePrefix;
    CEmailStore* messageStore = nullptr;  // not owned
    CMailFolderStore* folder = nullptr;
    int32_t seq = 0;
    std::unique_ptr<CMessageCacheEntry> entry;
    CStr entryText;
    std::unique_ptr<CTextBuffer> headers;
    std::optional<std::string> body;
    time_t (*clock)(time_t*) = time;

    CTextBuffer* Headers();
    // The header field's value after its name and blanks; null when absent.
    const char* FieldValue(const char* name);
    const std::string& Body();
    bool UidMatches(const std::string& text);
};
