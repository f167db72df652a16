/*
 * Copies HTML from left to right into a new string, putting marker words before, or in place of,
 * the parts that the flags hold back. Run copies plain text and hands each construct that begins
 * with '<' to a method, which writes it and moves the shared position behind it; Tag calls
 * Attribute for its attributes and StyleText for the content of a style element. Addresses and
 * style are judged on decoded copies, while what is kept goes out in its original bytes. The
 * number of changes is the result.
 */
#include "message/html_neutraliser.h"

#include "foundation/text/ascii_case.h"
#include "foundation/codecs/html_entities.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// Tested as a mask: either flag is enough for the checks on comments, style and script addresses.
constexpr int kScriptFlags = kSafeEventHandlers | kSafeScripts;
// Bytes of a URL looked at for its scheme.
constexpr size_t kUrlHeadLength = 40;

bool IsTagSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiToLower(c);
    return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of text, so a text shorter than the prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

template <size_t N>
bool IsOneOf(const std::string& name, const char* const (&names)[N])
{
    // The comparison is exact and the tables are in lower case, so name must be lowered first.
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements that run code, load other documents, change how the rest of the
// page is read (raw text, base address, foreign content) or redirect it.
const char* const kRenamedElements[] = {
    "script",  "textarea", "title", "xmp",  "noscript", "noembed", "noframes", "plaintext", "iframe", "frame",
    "frameset", "object",  "embed", "applet", "base",   "meta",    "link",     "portal",    "svg",    "math",
};
// Attributes whose value a browser reads as an address.
const char* const kURLAttributes[] = {
    "href",    "src",     "action",  "formaction", "data",    "codebase", "cite",   "background",
    "lowsrc",  "dynsrc",  "poster",  "xlink:href", "srcset",  "longdesc", "usemap", "profile",
    "classid", "archive", "code",    "icon",       "manifest", "ping",    "datasrc",
};
// Attributes whose address a browser fetches as an image.
const char* const kImageAttributes[] = {"src", "srcset", "background", "lowsrc", "dynsrc", "poster"};

// The character a named reference stands for, for the names that matter in
// addresses and style (HTML5 adds these to the older set); 0 when unknown.
char NamedCharacter(std::string_view name)
{
    static const struct {
        const char* name;
        char c;
    } kNames[] = {
        {"colon", ':'}, {"Tab", '\t'}, {"NewLine", '\n'}, {"lpar", '('},  {"rpar", ')'},  {"sol", '/'},
        {"bsol", '\\'}, {"period", '.'}, {"excl", '!'},   {"num", '#'},   {"semi", ';'},  {"quot", '"'},
        {"apos", '\''}, {"amp", '&'},  {"lt", '<'},       {"gt", '>'},    {"equals", '='}, {"plus", '+'},
        {"comma", ','}, {"ast", '*'},  {"commat", '@'},   {"lowbar", '_'}, {"dash", '-'}, {"hyphen", '-'},
    };
    // Case counts here, as it does in HTML: "Tab" is in the table, "tab" is not.
    for (const auto& entry : kNames) {
        if (name == entry.name)
            return entry.c;
    }
    std::string terminated(name);
    terminated += ';';
    const HtmlEntity* entity = EntityByName(terminated.data(), static_cast<int32_t>(terminated.size()));
    // A name for a character beyond ASCII gives 0 like an unknown one, and the caller then copies
    // the reference as it stands.
    return entity && entity->code < 128 ? static_cast<char>(entity->code) : 0;
}

// The value with character references decoded as a browser decodes an
// attribute: numeric references with or without ';', named ones with it.
// Characters beyond ASCII become '?'.
std::string DecodeReferences(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            out += value[i++];
            continue;
        }
        size_t at = i + 1;
        if (at < value.size() && value[at] == '#') {
            ++at;
            bool hex = at < value.size() && (value[at] == 'x' || value[at] == 'X');
            at += hex ? 1 : 0;
            uint32_t code = 0;
            size_t digits = 0;
            for (; at < value.size(); ++at, ++digits) {
                char c = AsciiToLower(value[at]);
                // Letters count as digits only after an 'x'; -1 ends the number.
                int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0)
                    break;
                // Held at 0x110000 after each digit, so that a long row of digits cannot wrap
                // round to a small code; that limit times 16 still fits 32 bits.
                code = std::min<uint32_t>(code * (hex ? 16 : 10) + static_cast<uint32_t>(digit), 0x110000);
            }
            // "&#" or "&#x" with no digit behind it is no reference: the '&' is copied and reading
            // goes on at the next byte.
            if (digits == 0) {
                out += value[i++];
                continue;
            }
            if (at < value.size() && value[at] == ';')
                ++at;
            // "&#x6A;" gives 6 * 16 + 10 = 106, the letter 'j'.
            out += code > 0 && code < 128 ? static_cast<char>(code) : '?';
            i = at;
            continue;
        }
        size_t end = at;
        while (end < value.size() && end - at < 32 && (IsAsciiLetter(value[end]) || AsciiIsDigit(value[end])))
            ++end;
        // A name without its ';' gives 0, so the '&' is copied as text and the letters follow in
        // later rounds.
        char c = end < value.size() && value[end] == ';' ? NamedCharacter(value.substr(at, end - at)) : 0;
        if (c) {
            out += c;
            i = end + 1;
        } else {
            out += value[i++];
        }
    }
    return out;
}

// The start of an attribute's address as a browser takes its scheme:
// references decoded, blanks and control characters dropped, lower case.
std::string URLHead(std::string_view value)
{
    std::string head;
    for (char c : DecodeReferences(value)) {
        // Dropped anywhere in the address, not only at its start, so a scheme broken up by a TAB
        // or a line end is still recognised.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            continue;
        head += AsciiToLower(c);
        if (head.size() >= kUrlHeadLength)
            break;
    }
    return head;
}

bool IsScriptURL(std::string_view value)
{
    std::string head = URLHead(value);
    // Every data address counts as script unless it is an image, and an SVG image counts too,
    // since SVG can hold script.
    if (StartsWith(head, "data:"))
        return !StartsWith(head, "data:image/") || StartsWith(head, "data:image/svg");
    return StartsWith(head, "javascript:") || StartsWith(head, "vbscript:") || StartsWith(head, "livescript:") ||
           StartsWith(head, "mocha:");
}

// An address on another host: a scheme that fetches over the network, or
// one that starts with two slashes (either way round).
bool IsRemoteURL(std::string_view value)
{
    std::string head = URLHead(value);
    // Browsers read a backslash here as a slash, hence the four pairs. They stand for an address
    // that names a host but no scheme.
    for (const char* remote : {"http:", "https:", "ftp:", "//", "\\\\", "/\\", "\\/"}) {
        if (StartsWith(head, remote))
            return true;
    }
    return false;
}

// Whether an image source is held back under flags: a remote one, and
// with kSafeImagesButParts any but a message part or an inline picture.
bool IsHeldImage(std::string_view value, int flags)
{
    if (IsRemoteURL(value))
        return true;
    // Without the flag only remote addresses are held. With it "logo.png" is held as well, while
    // "cid:part1" and "data:image/png" addresses pass.
    if (!(flags & kSafeImagesButParts))
        return false;
    const std::string head = URLHead(value);
    const bool inlinePicture = StartsWith(head, "data:image/") && !StartsWith(head, "data:image/svg");
    return !inlinePicture && !StartsWith(head, "cid:");
}

// Whether any address of an image candidate list ("a.png 1x, b.png 2x")
// is held back under flags.
bool HasHeldCandidate(std::string_view value, int flags)
{
    // Decoded before the split, because a comma may itself be written as a reference.
    std::string decoded = DecodeReferences(value);
    std::string_view list = decoded;
    while (!list.empty()) {
        size_t comma = list.find(',');
        // A candidate keeps its size, as in "a.png 1x", which does no harm because only the start
        // of the address is compared. Without a further comma it is all that is left.
        std::string_view candidate = list.substr(0, comma);
        while (!candidate.empty() && static_cast<unsigned char>(candidate.front()) <= 0x20)
            candidate.remove_prefix(1);
        if (IsHeldImage(candidate, flags))
            return true;
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return false;
}

// Whether CSS could run script, load a binding or import more style (or,
// with remoteToo, fetch anything): looked for after CSS escapes, comments
// and blanks are gone.
bool IsDangerousCSS(std::string_view css, bool remoteToo)
{
    std::string plain;
    for (size_t i = 0; i < css.size();) {
        char c = css[i];
        // A comment vanishes without leaving a blank, so the words on both sides of it join. One
        // that is not closed takes the rest of the text.
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            continue;
        }
        if (c == '\\' && i + 1 < css.size()) {
            size_t at = i + 1;
            uint32_t code = 0;
            size_t digits = 0;
            // CSS allows at most six hex digits in an escape, so code stays within 24 bits.
            while (at < css.size() && digits < 6 && std::isxdigit(static_cast<unsigned char>(css[at]))) {
                char h = AsciiToLower(css[at]);
                code = code * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
                ++at;
                ++digits;
            }
            if (digits > 0) {
                // One blank after the digits belongs to the escape: "\65 x" gives 6 * 16 + 5 =
                // 101, 'e', and then 'x'.
                if (at < css.size() && IsTagSpace(css[at]))
                    ++at;
                plain += code > 0 && code < 128 ? static_cast<char>(code) : '?';
            } else {
                // Before any other character the backslash only stands for that character.
                plain += css[at++];
            }
            i = at;
            continue;
        }
        ++i;
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f)
            plain += AsciiToLower(c);
    }
    for (const char* danger : {"expression(", "javascript:", "vbscript:", "behavior:", "behaviour:", "-moz-binding",
                               "@import", "binding:"}) {
        if (plain.find(danger) != std::string::npos)
            return true;
    }
    // Every url( counts, even one that names a message part, since the address in it is not looked
    // at.
    return remoteToo && (plain.find("url(") != std::string::npos || plain.find("image-set(") != std::string::npos);
}

// One pass over one document. html only views the caller's bytes, which must outlive the object.
// at is the next byte to read; each method starts there and leaves it behind what it has dealt
// with, so no byte is handled twice. The result is complete once Run has returned.
class CNeutraliser {
public:
    CNeutraliser(std::string_view html, int flags) : html(html), flags(flags) { out.reserve(html.size() + 64); }

    int Run();
    const std::string& Result() const { return out; }

private:
    void Comment();
    void BogusComment();
    void Tag(bool end);
    void Attribute();
    void StyleText();
    void Mark(const char* marker)
    {
        out += marker;
        ++changes;
    }

    std::string_view html;
    const int flags;
    std::string out;
    size_t at = 0;
    int changes = 0;
};

int CNeutraliser::Run()
{
    while (at < html.size()) {
        size_t open = html.find('<', at);
        out.append(html.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at));
        if (open == std::string_view::npos)
            break;
        at = open;
        std::string_view rest = html.substr(at);
        // The order matters: "<!--" also begins with "<!", so it has to be tested first. A '<'
        // that begins none of these forms, as in "a < b", is text and is copied alone.
        if (StartsWith(rest, "<!--"))
            Comment();
        else if (StartsWith(rest, "<!") || StartsWith(rest, "<?"))
            BogusComment();
        else if (rest.size() > 2 && rest[1] == '/' && IsAsciiLetter(rest[2]))
            Tag(true);
        else if (rest.size() > 1 && IsAsciiLetter(rest[1]))
            Tag(false);
        else
            out += html[at++];
    }
    return changes;
}

void CNeutraliser::Comment()
{
    size_t end = html.find("-->", at + 4);
    std::string_view body = html.substr(at + 4, end == std::string_view::npos ? std::string_view::npos : end - at - 4);
    out += "<!--";
    for (char c : body) {
        // With these two as entities the body can yield no markup, even where a browser ends the
        // comment before "-->", as it does at "--!>".
        if ((flags & kScriptFlags) && (c == '<' || c == '>')) {
            Mark(c == '<' ? "&lt;" : "&gt;");
            continue;
        }
        out += c;
    }
    // An unclosed comment is given its end; otherwise whatever is later written behind the result
    // would become part of it.
    if (end == std::string_view::npos)
        Mark("-->");
    else
        out += "-->";
    at = end == std::string_view::npos ? html.size() : end + 3;
}

void CNeutraliser::BogusComment()
{
    // Declarations such as a doctype, and "<?" forms, end at the first '>', even one within
    // quotes.
    size_t end = html.find('>', at);
    if (end == std::string_view::npos) {
        out.append(html.substr(at));
        Mark(">");
        at = html.size();
        return;
    }
    out.append(html.substr(at, end + 1 - at));
    at = end + 1;
}

void CNeutraliser::Tag(bool end)
{
    // Run has already seen a letter behind these characters, so the name has at least one byte.
    at += end ? 2 : 1;
    out += end ? "</" : "<";
    size_t nameEnd = at;
    while (nameEnd < html.size() && !IsTagSpace(html[nameEnd]) && html[nameEnd] != '/' && html[nameEnd] != '>')
        ++nameEnd;
    std::string_view name = html.substr(at, nameEnd - at);
    const std::string lower = Lower(name);
    // "<script>" becomes "<TWKSAFEscript>", an element browsers do not know. End tags go through
    // here too, so both halves of a pair are renamed alike.
    if ((flags & kSafeScripts) && IsOneOf(lower, kRenamedElements))
        Mark("TWKSAFE");
    out.append(name);
    at = nameEnd;
    // Each round ends the tag or takes at least one byte, because Attribute accepts any first
    // byte; so the loop comes to an end on any input.
    for (;;) {
        while (at < html.size() && (IsTagSpace(html[at]) || html[at] == '/'))
            out += html[at++];
        if (at >= html.size()) {
            Mark(">");
            return;
        }
        if (html[at] == '>') {
            out += html[at++];
            break;
        }
        Attribute();
    }
    // Content follows a start tag only. StyleText stops in front of "</style", which Run then
    // reads as an ordinary end tag.
    if (!end && lower == "style")
        StyleText();
}

void CNeutraliser::Attribute()
{
    // The first byte belongs to the name whatever it is ('=' too).
    size_t nameEnd = at + 1;
    while (nameEnd < html.size() && !IsTagSpace(html[nameEnd]) && html[nameEnd] != '/' && html[nameEnd] != '>' &&
           html[nameEnd] != '=')
        ++nameEnd;
    std::string_view name = html.substr(at, nameEnd - at);
    const std::string lower = Lower(name);
    // Goes by the first two letters, not by a list of events: "onclick" becomes
    // "TWKSAFEJSonclick", and any other name that begins with "on" is marked too.
    if ((flags & kSafeEventHandlers) && StartsWith(lower, "on"))
        Mark("TWKSAFEJS");
    out.append(name);
    at = nameEnd;
    size_t equals = at;
    while (equals < html.size() && IsTagSpace(html[equals]))
        ++equals;
    // An attribute without a value ends here. The position is still right behind the name, so the
    // blanks looked over are copied by Tag.
    if (equals >= html.size() || html[equals] != '=')
        return;
    size_t start = equals + 1;
    while (start < html.size() && IsTagSpace(html[start]))
        ++start;
    char quote = start < html.size() && (html[start] == '"' || html[start] == '\'') ? html[start] : 0;
    size_t valueStart = start + (quote ? 1 : 0);
    size_t valueEnd = valueStart;
    if (quote) {
        // Without a closing quote the value runs to the end of the input, and the quote is added
        // below.
        valueEnd = html.find(quote, valueStart);
        if (valueEnd == std::string_view::npos)
            valueEnd = html.size();
    } else {
        // A '/' does not end an unquoted value, though it ends a name, since addresses contain it.
        while (valueEnd < html.size() && !IsTagSpace(html[valueEnd]) && html[valueEnd] != '>')
            ++valueEnd;
    }
    // Copies the '=', the blanks around it and the opening quote as they were.
    out.append(html.substr(at, valueStart - at));
    std::string_view value = html.substr(valueStart, valueEnd - valueStart);
    // References are decoded first, as a browser does before it reads the value as CSS. A held
    // style is left out whole, with the marker in its place.
    if (lower == "style" && (flags & (kScriptFlags | kSafeRemoteImages)) &&
        IsDangerousCSS(DecodeReferences(value), flags & kSafeRemoteImages)) {
        Mark("TWKSAFECSS");
    } else if (lower == "srcset" && (flags & kSafeRemoteImages) && HasHeldCandidate(value, flags)) {
        // A marker before the first address would leave the others live.
        Mark("TWKSAFEIMG");
    } else {
        if ((flags & kSafeLinks) && lower == "href")
            Mark("TWKSAFEHREF");
        else if ((flags & kSafeRemoteImages) && IsOneOf(lower, kImageAttributes) && IsHeldImage(value, flags))
            Mark("TWKSAFEIMG");
        else if ((flags & kScriptFlags) && IsOneOf(lower, kURLAttributes) && IsScriptURL(value))
            Mark("TWKSAFEJS");
        out.append(value);
    }
    // Moves past the original value whether it was copied or replaced.
    at = valueEnd;
    if (quote) {
        if (at < html.size()) {
            out += html[at++];
        } else {
            out += quote;
            // Counted by hand, since Mark takes a string and this is a single character.
            ++changes;
        }
    }
}

void CNeutraliser::StyleText()
{
    // Raw text up to the first "</style" that a blank, '/' or '>' ends, as
    // a browser finds it.
    size_t end = at;
    for (;; ++end) {
        end = html.find("</", end);
        if (end == std::string_view::npos) {
            end = html.size();
            break;
        }
        std::string_view rest = html.substr(end + 2);
        // A longer name such as "</styles>" does not end the text; the search then goes on one
        // byte further. A size of 5 means the input stops right after the name, and testing it
        // first keeps rest[5] within bounds.
        if (AsciiStartsWithNoCase(rest, "style") &&
            (rest.size() == 5 || IsTagSpace(rest[5]) || rest[5] == '/' || rest[5] == '>'))
            break;
    }
    std::string_view css = html.substr(at, end - at);
    // The text is passed on without decoding references, because a browser does not decode them
    // inside a style element.
    if ((flags & (kScriptFlags | kSafeRemoteImages)) && IsDangerousCSS(css, flags & kSafeRemoteImages))
        Mark("TWKSAFECSS");
    else
        out.append(css);
    at = end;
}

}  // namespace

int NeutraliseHTML(std::string_view html, int flags, CStr& out)
{
    CNeutraliser neutraliser(html, flags);
    int changes = neutraliser.Run();
    const std::string& result = neutraliser.Result();
    // out is written only after Run has read all of html, so html may view the text that out held
    // before.
    out.Set(static_cast<int32_t>(result.size()), result.data());
    return changes;
}
