// The text of a message written on the webmail page.
#include "web/webmail_message.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/text/binstr.h"
#include "message/mail_address.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

// The known sensitivities as the header writes them.
constexpr const char* kSensitivities[] = {"Company-confidential", "Private", "Personal"};
// Uploaded files are encoded in pieces of whole base64 groups.
constexpr size_t kBase64Piece = 131070;

bool IsAscii(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// text with every control byte (tab included) as a blank.
std::string OneLine(std::string_view text)
{
    std::string line(text);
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
    const size_t open = line.rfind('<');
    if (IsAscii(line) || open == std::string::npos)
        return line;
    const std::string name = ItemName(line);
    return name.empty() ? line.substr(open) : HeaderName(name) + " " + line.substr(open);
}

std::string HeaderList(const std::string& text)
{
    std::string value;
    for (const std::string& item : SplitAddressList(text))
        value += (value.empty() ? "" : ", ") + HeaderItem(item);
    return value;
}

// The file name after its last '/' or '\', on one line, '"' and '\' dropped.
std::string FileLeaf(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    std::string leaf = OneLine(slash == std::string::npos ? name : name.substr(slash + 1));
    leaf.erase(std::remove_if(leaf.begin(), leaf.end(), [](char c) { return c == '"' || c == '\\'; }), leaf.end());
    return leaf;
}

// The file name parameter: filename="name" for an ASCII name, else
// filename*=UTF-8''<name percent-encoded> (RFC 2231).
std::string FileNameParameter(const std::string& name)
{
    if (IsAscii(name))
        return "filename=\"" + name + "\"";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded = "filename*=UTF-8''";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '.' || c == '-' || c == '_')
            encoded += c;
        else
            encoded += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
    return encoded;
}

// A content type on one line; application/octet-stream when empty.
std::string PartType(const std::string& type)
{
    const std::string line = Trimmed(OneLine(type));
    return line.empty() ? "application/octet-stream" : line;
}

}  // namespace

std::vector<std::string> SplitAddressList(std::string_view text)
{
    std::vector<std::string> items;
    std::string item;
    char quote = 0;
    auto flush = [&] {
        std::string trimmed = Trimmed(item);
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
        item += c;
    }
    flush();
    return items;
}

std::string ItemAddress(std::string_view item)
{
    const size_t open = item.rfind('<');
    const size_t close = open == std::string_view::npos ? std::string_view::npos : item.find('>', open);
    std::string address = close == std::string_view::npos ? Trimmed(item)
                                                          : Trimmed(item.substr(open + 1, close - open - 1));
    const bool bad = std::any_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"';
    });
    return bad || AddressAt(address) == std::string::npos ? std::string() : address;
}

std::string ItemName(std::string_view item)
{
    const size_t open = item.rfind('<');
    if (open == std::string_view::npos)
        return {};
    std::string name = Trimmed(item.substr(0, open));
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    return name;
}

std::vector<std::string> WebMailRecipients(const WebMailMessage& message)
{
    std::vector<std::string> recipients;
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
    std::string out;
    auto header = [&](const char* name, const std::string& value) { out += std::string(name) + value + "\r\n"; };
    const std::string from = OneLine(message.from);
    header("Return-Path: ", "<" + from + ">");
    header("Date: ", OneLine(message.date));
    header("From: ", message.displayName.empty() ? from : HeaderName(message.displayName) + " <" + from + ">");
    header("Reply-To: ", from);
    if (strcasecmp(message.importance.c_str(), "High") == 0 || strcasecmp(message.importance.c_str(), "Low") == 0) {
        const std::string level = OneLine(message.importance);
        header("Importance: ", level);
        header("X-MSMail-Priority: ", level);
        header("X-Priority: ", strcasecmp(level.c_str(), "High") == 0 ? "1" : "5");
    }
    for (const char* known : kSensitivities)
        if (strcasecmp(message.sensitivity.c_str(), known) == 0)
            header("Sensitivity: ", known);
    const std::string to = HeaderList(message.to);
    if (!to.empty())
        header("To: ", to);
    const std::string cc = HeaderList(message.cc);
    if (!cc.empty())
        header("Cc: ", cc);
    const std::string bcc = message.keepBcc ? HeaderList(message.bcc) : std::string();
    if (!bcc.empty())
        header("Bcc: ", bcc);
    header("MIME-Version: ", "1.0");
    header("Message-ID: ", "<" + OneLine(message.messageId) + ">");
    header("Subject: ", EncodeHeaderWords(Trimmed(OneLine(message.subject))));
    if (!message.mailer.empty())
        header("X-Mailer: ", OneLine(message.mailer));
    const bool multipart = !message.files.empty() || !message.parts.empty();
    // A copied part (an attached message written here, say) may hold the
    // usual boundary; a number is added until none does.
    std::string boundary = kWebMailBoundary;
    for (int n = 1; std::any_of(message.parts.begin(), message.parts.end(),
                                [&](const std::string& part) { return part.find(boundary) != std::string::npos; });
         ++n)
        boundary = kWebMailBoundary + std::to_string(n);
    if (multipart)
        out += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n";
    out += "Content-Type: text/plain; charset=\"" + OneLine(message.charset) + "\"\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    CBinStr encoded;
    CQPCodec::Instance().Encode(static_cast<int32_t>(message.content.size()), message.content.data(), encoded);
    out.append(encoded.data ? encoded.data : "", static_cast<size_t>(encoded.length));
    out += "\r\n";
    for (const std::string& part : message.parts)
        out += "--" + boundary + "\r\n" + part + "\r\n";
    for (const WebMailMessage::File& file : message.files) {
        out += "--" + boundary + "\r\nContent-Type: " + PartType(file.type) + "\r\n";
        out += "Content-Disposition: attachment;\r\n\t" + FileNameParameter(FileLeaf(file.name)) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        for (size_t at = 0; at < file.data.size(); at += kBase64Piece) {
            CBinStr piece;
            Base64Encode(std::string_view(file.data).substr(at, kBase64Piece), piece, 1);
            out.append(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
        }
    }
    if (multipart)
        out += "--" + boundary + "--\r\n";
    return out;
}
