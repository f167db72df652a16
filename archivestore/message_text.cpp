// Text extraction for the full-text index.
#include "archivestore/message_text.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/utf8_sequence.h"
#include "message/email.h"
#include "message/email_address_list.h"
#include "message/html_markup.h"
#include "message/text_to_utf8.h"
#include "message/html_to_text.h"
#include "message/mime_message.h"

#include <cstring>

namespace {

// Parts below this depth are not read for text.
constexpr int kTextDepth = 8;

// Appends as much of utf8 as keeps out within limit bytes, never cutting a
// character.
void AppendWhole(const std::string& utf8, size_t limit, std::string& out)
{
    // The min keeps the unsigned subtraction from wrapping when out is already at or past limit;
    // room is then 0 and nothing is appended.
    size_t room = limit - std::min(limit, out.size());
    // utf8[room] is the first byte left out. While it is a continuation byte (10xxxxxx), the cut
    // would fall inside a character, so room steps back to the character's lead byte. With room 4
    // and the bytes a, b, c, C3, A9, index 4 holds A9, room becomes 3, and "abc" is appended.
    if (utf8.size() > room)
        while (room > 0 && (static_cast<unsigned char>(utf8[room]) & 0xC0) == 0x80)
            --room;
    out.append(utf8, 0, std::min(room, utf8.size()));
}

// Appends the decoded text of a text/* leaf, HTML as a
// reader sees it, until out holds limit bytes.
void AppendPartText(CMimePart& part, size_t limit, std::string& out)
{
    if (out.size() >= limit)
        return;
    CStr text;
    // Raw text is gathered up to about four times limit, since markup removed below can shrink it.
    // The size is tested after each append, so the last piece may go past that mark; AppendWhole
    // applies the real cap.
    part.ReadDecodedPieces(65536, [&](const CStr& piece) {
        text.AppendRaw(piece.length, piece.data);
        return static_cast<size_t>(text.length) < 4 * limit;
    });
    if (text.length <= 0)
        return;
    // Markup is removed while the text is still in the part's own charset; the conversion to UTF-8
    // follows.
    if (part.contentType.GetKind() == kMimeHTML) {
        RemoveStyleBlocks(text);
        HTMLToText(text);
    }
    std::string utf8 = TextToUtf8(text, part.contentType.GetCharset());
    // out is shorter than limit here, so the separator still fits, and AppendWhole counts it when
    // it works out the room left.
    if (!out.empty())
        out += "\n";
    AppendWhole(utf8, limit, out);
}

// Walks the part tree depth first, so texts and names are appended in part order. limit applies to
// the body and to the attachment names separately.
struct TextWalk {
    size_t limit;
    MessageText& text;

    void Part(CMimePart& part, int depth)
    {
        // The message itself is depth 0, so parts at depth 8 are still read and those at depth 9
        // are skipped with everything below them.
        if (depth > kTextDepth)
            return;
        // A container gives no text or attachment of its own; only its children are looked at.
        if (part.HasParts(0)) {
            for (CMimePart* child = part.GetFirstPart(0); child; child = part.GetNextPart(child, 0))
                Part(*child, depth + 1);
            return;
        }
        // Every text/* part is read (text/csv, text/calendar …), besides
        // a part with no type, which is plain text.
        const int kind = part.contentType.GetKind();
        CStr mediaType;
        const char* type = part.contentType.GetMediaType(mediaType);
        const bool textKind = kind == kMimeTextPlain || kind == kMimeHTML || kind == kMimeTextUTF8 ||
                              kind == kMimeTextLatin1 || (type && std::strncmp(type, "text/", 5) == 0);
        // The depth test keeps the message itself from being counted as its own attachment.
        if (depth > 0 && part.IsAttachment(kAttachEmails)) {
            // Counted before the name is looked at, so attachments without a name, or met once the
            // names have reached limit, are still in the number.
            ++text.attachmentCount;
            const char* name = static_cast<CMimeMessage&>(part).GetAttachmentName();
            if (name && *name && text.attachments.size() < limit) {
                CStr latin1(name);
                if (!text.attachments.empty())
                    text.attachments += "\n";
                AppendWhole(TextToUtf8(latin1, "ISO-8859-1"), limit, text.attachments);
            }
            // An attached message is walked as part of this one: its texts join the same body and
            // its attachments the same count and names. The return keeps the wrapping part from
            // being read as text too. Other attachments go on to the test below, so a text
            // attachment gives both its name and its content.
            if (part.contentType.IsAttachedEmail()) {
                if (CMimePart* inner = part.GetFirstPart(kPartsEmbedded))
                    Part(*inner, depth + 1);
                return;
            }
        }
        if (textKind)
            AppendPartText(part, limit, text.body);
    }
};

// Missing and empty addresses are skipped. Duplicates are kept: an address in both To and Cc is
// listed twice.
void AddLowerAddress(std::vector<std::string>& out, const char* address)
{
    if (!address || !*address)
        return;
    out.push_back(AsciiLowerCopy(address));
}

}  // namespace

void ExtractMessageText(CEmail& email, size_t limit, MessageText& text)
{
    // Starts from empty, because the walk only appends and counts up; a reused text would
    // otherwise keep the previous message's content.
    text = MessageText();
    TextWalk walk{limit, text};
    walk.Part(email, 0);
    for (int32_t i = 0; i < email.toField.GetCount(); ++i)
        if (CEmailAddress* to = email.toField.Get(i))
            AddLowerAddress(text.recipients, to->GetAddress(true));
    for (int32_t i = 0; i < email.ccField.GetCount(); ++i)
        if (CEmailAddress* cc = email.ccField.Get(i))
            AddLowerAddress(text.recipients, cc->GetAddress(true));
    // Bcc is parsed from its header into a local list; the addresses are copied out as strings
    // before the list goes.
    if (const char* bcc = email.GetHeaderValue(4, "Bcc:")) {
        CEmailAddressList list;
        list.Parse(bcc);
        for (int32_t i = 0; i < list.count; ++i)
            AddLowerAddress(text.recipients, list.items[i]->GetAddress(true));
    }
}
