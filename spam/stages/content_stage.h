// The content stage of the per-message spam check: the header words and
// structure of the body, the text taken out of the message and the checks
// of its mark-up, links, phrases and words, the pages its links lead to;
// then the attachment tests.
#pragma once

#include "spam/spam_check_state.h"
#include "spam/spam_content_values.h"
#include "spam/stages/attachment_stage.h"

#include <cstdint>
#include <string_view>

class CEmail;
class CEmailProcess;
class CSpamBlockerSettings;
class CSpamCheckLists;
class CSpamContext;
class CSpamFeatureParts;
class CSpamWordLists;
class CStr;
struct SpamCheckParts;

// What the content stage (and the attachment stage it runs) works with,
// each outliving the stage.
struct SpamContentStageParts {
    const CSpamBlockerSettings& settings;
    CSpamContext& context;
    const CSpamCheckLists& lists;
    const CSpamWordLists& words;
    const CSpamFeatureParts& features;  // the matchers and the URL downloader
    CEmailProcess& process;             // the log

    // Those of the blocker's parts.
    static SpamContentStageParts Of(const SpamCheckParts& parts);
};

class CSpamContentStage {
public:
    explicit CSpamContentStage(const SpamContentStageParts& parts);

    // Runs the content and attachment tests on the blocker's context when a
    // finding of theirs could still change the verdict (a check list's allow
    // list or the vendor may still allow a rejected message, the
    // "Attachment" list may still apply); their findings accumulate there,
    // their hit records in state.
    void Run(CEmail& email, SpamCheckState& state) const;

    // The number a vendor marker must carry for the text before it: a start
    // value plus, for each ASCII letter other than 'q', the square of its
    // code modulo 97, all times 7.
    static uint64_t VendorChecksum(std::string_view text);

private:
    bool Gate(const SpamCheckState& state) const;
    // Whether the message is rejected while the "Content" allow list or the
    // vendor marker may still allow it.
    bool Rescuable(const SpamCheckState& state) const;
    // The text of the message into content (empty when it has none).
    void ExtractText(CEmail& email, SpamCheckState& state, SpamContentValues& values, CStr& content) const;
    // The checks of a non-empty content, which they strip to its words.
    void ContentChecks(CEmail& email, SpamCheckState& state, SpamContentValues& values, CStr& content) const;
    // A vendor marker with the right checksum allows the message.
    void VendorMarker(SpamCheckState& state, const CStr& content) const;
    // The "Content" check list, while it applies, on text: its allow list
    // allows by content, any match is a finding "xtwgxcontbadphrase" (with
    // the matched excerpt as data when withDetail is set).
    void ContentList(SpamCheckState& state, const CStr& text, bool withDetail) const;
    void Links(CEmail& email, SpamCheckState& state, SpamContentValues& values, const CStr& content) const;
    // The pages of the message's links that the downloader holds.
    void DownloadedPages(CEmail& email, SpamCheckState& state) const;
    // Adds text to the content word table.
    void AddContentWords(const CStr& text) const;
    // Whether the action of a heuristic setting applies.
    bool Applies(int32_t action) const;

    const SpamContentStageParts parts;
    CSpamContext& context;
    const CSpamBlockerSettings& settings;
    const CSpamAttachmentStage attachments;
};
