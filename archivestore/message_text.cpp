// Text extraction for the full-text index.
#include "archivestore/message_text.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/text/utf8_sequence.h"
#include "message/email.h"
#include "message/email_address_list.h"
#include "message/html_markup.h"
#include "message/html_to_text.h"
#include "message/mime_message.h"

#include <cctype>
#include <cstring>

namespace {

// Parts below this depth are not read for text.
constexpr int kTextDepth = 8;

// The text of a part in charset converted to UTF-8; text of unknown
// charsets is read as ISO-8859-1.
std::string TextToUtf8(CStr& text, const char* charset)
{
    static const int32_t utf8 = GetCharsetIndex("UTF-8");
    int32_t from = GetCharsetIndex(charset && *charset ? charset : "ISO-8859-1");
    if (from < 0)
        from = GetCharsetIndex("ISO-8859-1");
    if (from != utf8) {
        CStr converted;
        if (TextCodeTables().ConvertBuffer(from, utf8, text.data, text.length, converted) == kCharsetOk)
            return ValidUtf8(std::string_view(converted.data ? converted.data : "", static_cast<size_t>(converted.length)));
        ConvertLatin1ToUTF8(text, "iso-8859-1");
    }
    return ValidUtf8(std::string_view(text.data ? text.data : "", static_cast<size_t>(text.length)));
}

// Appends as much of utf8 as keeps out within limit bytes, never cutting a
// character.
void AppendWhole(const std::string& utf8, size_t limit, std::string& out)
{
    size_t room = limit - std::min(limit, out.size());
    if (utf8.size() > room)
        while (room > 0 && (static_cast<unsigned char>(utf8[room]) & 0xC0) == 0x80)
            --room;
    out.append(utf8, 0, std::min(room, utf8.size()));
}

// Appends the decoded text of a text/plain or text/html leaf, HTML as a
// reader sees it, until out holds limit bytes.
void AppendPartText(CMimePart& part, size_t limit, std::string& out)
{
    if (out.size() >= limit)
        return;
    CStr text;
    part.ReadDecodedPieces(65536, [&](const CStr& piece) {
        text.AppendRaw(piece.length, piece.data);
        return static_cast<size_t>(text.length) < 4 * limit;
    });
    if (text.length <= 0)
        return;
    if (part.GetKind() == kMimeHTML) {
        RemoveStyleBlocks(text);
        HTMLToText(text);
    }
    std::string utf8 = TextToUtf8(text, part.GetCharset());
    if (!out.empty())
        out += "\n";
    AppendWhole(utf8, limit, out);
}

struct TextWalk {
    size_t limit;
    MessageText& text;

    void Part(CMimePart& part, int depth)
    {
        if (depth > kTextDepth)
            return;
        if (part.HasParts(0)) {
            for (CMimePart* child = part.GetFirstPart(0); child; child = part.GetNextPart(child, 0))
                Part(*child, depth + 1);
            return;
        }
        int kind = part.GetKind();
        bool textKind = kind == kMimeTextPlain || kind == kMimeHTML || kind == kMimeTextUTF8 || kind == kMimeTextLatin1;
        if (depth > 0 && part.IsAttachment(kAttachEmails)) {
            ++text.attachmentCount;
            const char* name = static_cast<CMimeMessage&>(part).GetAttachmentName();
            if (name && *name && text.attachments.size() < limit) {
                CStr latin1(name);
                if (!text.attachments.empty())
                    text.attachments += "\n";
                AppendWhole(TextToUtf8(latin1, "ISO-8859-1"), limit, text.attachments);
            }
            if (part.IsAttachedEmail()) {
                if (CMimePart* inner = part.GetFirstPart(kPartsEmbedded))
                    Part(*inner, depth + 1);
                return;
            }
        }
        if (textKind)
            AppendPartText(part, limit, text.body);
    }
};

void AddLowerAddress(std::vector<std::string>& out, const char* address)
{
    if (!address || !*address)
        return;
    std::string lower(address);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(std::move(lower));
}

}  // namespace

std::string ValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        if (p[i] < 0x80) {
            out.push_back(p[i] == 0 ? ' ' : static_cast<char>(p[i]));
            ++i;
            continue;
        }
        uint32_t code = 0;
        int length = ReadUtf8Sequence(p + i, static_cast<int32_t>(std::min<size_t>(bytes.size() - i, 4)), &code);
        if (length == 0) {
            out.push_back(' ');
            ++i;
        } else {
            out.append(bytes.substr(i, static_cast<size_t>(length)));
            i += static_cast<size_t>(length);
        }
    }
    return out;
}

void ExtractMessageText(CEmail& email, size_t limit, MessageText& text)
{
    text = MessageText();
    TextWalk walk{limit, text};
    walk.Part(email, 0);
    for (int32_t i = 0; i < email.GetToCount(); ++i)
        if (CEmailAddress* to = email.GetTo(i))
            AddLowerAddress(text.recipients, to->GetAddress(true));
    for (int32_t i = 0; i < email.GetCcCount(); ++i)
        if (CEmailAddress* cc = email.GetCc(i))
            AddLowerAddress(text.recipients, cc->GetAddress(true));
    if (const char* bcc = email.GetHeaderValue(4, "Bcc:")) {
        CEmailAddressList list;
        list.Parse(bcc);
        for (int32_t i = 0; i < list.count; ++i)
            AddLowerAddress(text.recipients, list.items[i]->GetAddress(true));
    }
}
