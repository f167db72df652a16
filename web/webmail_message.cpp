// The text of a message written on the webmail page.
#include "web/webmail_message.h"

#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/files/mem_stream.h"
#include "foundation/text/binstr.h"
#include "message/mail_address.h"
#include "message/mime_message.h"
#include "message/mime_writer.h"

#include <algorithm>
#include <memory>
#include <strings.h>

namespace {

// The known sensitivities as the header writes them.
constexpr const char* kSensitivities[] = {"Company-confidential", "Private", "Personal"};

bool IsAscii(std::string_view text)
{
    // The cast is needed where char is signed, as bytes from 0x80 up would then be negative and
    // pass for ASCII. Empty text counts as ASCII.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// text with every control byte (tab included) as a blank.
std::string OneLine(std::string_view text)
{
    std::string line(text);
    // Line breaks are what matter most: left in a name or subject, one could end the header line
    // and start another. Bytes from 0x80 up are kept for the encoding step.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return line;
}

std::string Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // A character to keep exists here, so the second search cannot fail. For " ab " first is 1 and
    // the last is 2, giving length 2.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// A display name as a header writes it: encoded words when it is not ASCII,
// else in double quotes with '"' and '\' escaped.
std::string HeaderName(std::string_view name)
{
    const std::string line = OneLine(name);
    if (!IsAscii(line))
        return EncodeHeaderWords(line);
    std::string quoted = "\"";
    for (const char c : line) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// An address-list item as a header writes it: on one line, a display name
// that is not ASCII as encoded words.
std::string HeaderItem(const std::string& item)
{
    const std::string line = OneLine(item);
    // The last '<' opens the address, so a display name may contain one itself.
    const size_t open = line.rfind('<');
    // ASCII items keep the user's own quoting. Without a '<' there is no name to set apart from
    // the address, so that item passes as it is too.
    if (IsAscii(line) || open == std::string::npos)
        return line;
    const std::string name = ItemName(line);
    // Only the name is rewritten; the text from '<' on is copied as it stands.
    return name.empty() ? line.substr(open) : HeaderName(name) + " " + line.substr(open);
}

std::string HeaderList(const std::string& text)
{
    std::string value;
    // Whatever separated the items, they are joined by ", ": "a; b" becomes "a, b". Items without
    // a usable address stay in the header, though WebMailRecipients leaves them out.
    for (const std::string& item : SplitAddressList(text))
        value += (value.empty() ? "" : ", ") + HeaderItem(item);
    return value;
}

// The file name after its last '/' or '\', on one line.
std::string FileLeaf(const std::string& name)
{
    // Either separator counts, so "C:\docs\a.txt" gives "a.txt". A name ending in a separator
    // gives an empty one.
    const size_t slash = name.find_last_of("/\\");
    return OneLine(slash == std::string::npos ? name : name.substr(slash + 1));
}

// A content type on one line; application/octet-stream when empty.
std::string PartType(const std::string& type)
{
    // Trimming comes before the test, so a type of blanks alone also gets the default.
    const std::string line = Trimmed(OneLine(type));
    return line.empty() ? "application/octet-stream" : line;
}

}  // namespace

std::vector<std::string> SplitAddressList(std::string_view text)
{
    std::vector<std::string> items;
    std::string item;
    // 0 outside quotes, else the mark that has to close them. A quote left open makes the rest of
    // the text one item.
    char quote = 0;
    auto flush = [&] {
        std::string trimmed = Trimmed(item);
        // Doubled separators and CR LF pairs leave empty items, which are dropped here.
        if (!trimmed.empty())
            items.push_back(std::move(trimmed));
        item.clear();
    };
    for (const char c : text) {
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',' || c == ';' || c == '\r' || c == '\n') {
            flush();
            continue;
        }
        // Quote marks stay in the item; ItemName takes them off later.
        item += c;
    }
    // The last item has no separator after it.
    flush();
    return items;
}

std::string ItemAddress(std::string_view item)
{
    const size_t open = item.rfind('<');
    // With a '<' but no '>' after it the whole item is taken, and the '<' in it then makes the
    // check below refuse it.
    const size_t close = open == std::string_view::npos ? std::string_view::npos : item.find('>', open);
    std::string address = close == std::string_view::npos ? Trimmed(item)
                                                          : Trimmed(item.substr(open + 1, close - open - 1));
    const bool bad = std::any_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"';
    });
    // An empty result tells the caller that the item has no usable address.
    return bad || AddressAt(address) == std::string::npos ? std::string() : address;
}

std::string ItemName(std::string_view item)
{
    const size_t open = item.rfind('<');
    if (open == std::string_view::npos)
        return {};
    std::string name = Trimmed(item.substr(0, open));
    // One matching pair of quotes is removed. The size test keeps a lone quote mark from counting
    // as both ends.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    return name;
}

std::vector<std::string> WebMailRecipients(const WebMailMessage& message)
{
    std::vector<std::string> recipients;
    // Bcc addresses are included whatever keepBcc says, as that flag governs only the header. An
    // address repeated in other case is taken once, in its first spelling.
    for (const std::string* list : {&message.to, &message.cc, &message.bcc})
        for (const std::string& item : SplitAddressList(*list)) {
            const std::string address = ItemAddress(item);
            const bool known = std::any_of(recipients.begin(), recipients.end(), [&](const std::string& seen) {
                return strcasecmp(seen.c_str(), address.c_str()) == 0;
            });
            if (!address.empty() && !known)
                recipients.push_back(address);
        }
    return recipients;
}

std::string ComposeWebMailMessage(const WebMailMessage& message)
{
    CMimeMessage top;
    // The copied entities, one after the other: the source the writer copies
    // them from.
    CMemStream copied;
    // The copied parts are read from here when MimeText runs, so they must all be appended before
    // that last step.
    top.source = &copied;
    auto header = [&](const char* name, const std::string& value) { top.SetHeader(name, value.c_str()); };
    const std::string from = OneLine(message.from);
    header("Return-Path:", "<" + from + ">");
    header("Date:", OneLine(message.date));
    header("From:", message.displayName.empty() ? from : HeaderName(message.displayName) + " <" + from + ">");
    header("Reply-To:", from);
    // Other values, empty included, write none of the three headers. "High" gives X-Priority 1 and
    // "Low" gives 5.
    if (strcasecmp(message.importance.c_str(), "High") == 0 || strcasecmp(message.importance.c_str(), "Low") == 0) {
        const std::string level = OneLine(message.importance);
        header("Importance:", level);
        header("X-MSMail-Priority:", level);
        header("X-Priority:", strcasecmp(level.c_str(), "High") == 0 ? "1" : "5");
    }
    // The table's spelling is written, not the caller's; an unknown value writes no header.
    for (const char* known : kSensitivities)
        if (strcasecmp(message.sensitivity.c_str(), known) == 0)
            header("Sensitivity:", known);
    const std::string to = HeaderList(message.to);
    if (!to.empty())
        header("To:", to);
    const std::string cc = HeaderList(message.cc);
    if (!cc.empty())
        header("Cc:", cc);
    const std::string bcc = message.keepBcc ? HeaderList(message.bcc) : std::string();
    if (!bcc.empty())
        header("Bcc:", bcc);
    header("Message-ID:", "<" + OneLine(message.messageId) + ">");
    // Line breaks become blanks first, so those at either end are trimmed as well.
    header("Subject:", EncodeHeaderWords(Trimmed(OneLine(message.subject))));
    if (!message.mailer.empty())
        header("X-Mailer:", OneLine(message.mailer));
    top.SetMimeVersion("1.0");

    const std::string textType = "text/plain; charset=\"" + OneLine(message.charset) + "\"";
    CStr text;
    CQPCodec::Instance().Encode(static_cast<int32_t>(message.content.size()), message.content.data(), text);
    // Text alone becomes the message's own body; with parts or files it is the first part of a
    // multipart/mixed message.
    if (message.files.empty() && message.parts.empty()) {
        top.contentType.Set(textType.c_str());
        top.transferEncoding.Set("quoted-printable");
        top.AdoptBody(text);
    } else {
        top.AddPartAdopt(textType.c_str(), "quoted-printable", text, nullptr, kMultipartMixed);
    }
    for (const std::string& part : message.parts) {
        // Each with the line break before the boundary line that follows it.
        const int32_t at = copied.buffer.length;
        copied.buffer.AppendRaw(static_cast<int32_t>(part.size()), part.data());
        copied.buffer.AppendSz("\r\n");
        auto entity = std::make_unique<CMimeMessage>();
        // The range covers the line break just added: a first part of 100 bytes gets offset 0 and
        // length 102, and the next starts at 102.
        entity->SetSource(&copied, at, copied.buffer.length - at);
        top.InsertPart(-1, std::move(entity), kMultipartMixed);
    }
    // Added last, so attachments follow the text and the copied parts.
    for (const WebMailMessage::File& file : message.files)
        top.AddFileAttachment(PartType(file.type).c_str(), FileLeaf(file.name), file.data);
    return MimeText(top);
}
