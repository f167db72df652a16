// Parsing, formatting and checks of one e-mail address.
#include "message/email_address.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The line-break characters are included, so a header value folded over several lines is trimmed
// and split like one on a single line.
constexpr std::string_view kAddrSpace = " \r\n\t";

std::string_view AddrFrom(std::string_view text, size_t position)
{
    // substr throws when the position lies past the end. This gives an empty view instead, also
    // for npos, so callers may pass the index after the last character, as after a text ending in
    // '<'.
    return position < text.size() ? text.substr(position) : std::string_view();
}

// The word of a quoted display name that holds its first '@', stripped of
// quotes, brackets and apostrophes.
std::string_view AddressInQuotedName(std::string_view quoted)
{
    const size_t at = quoted.find('@');
    const size_t before = quoted.find_last_of(kAddrSpace, at);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    const size_t after = quoted.find_first_of(kAddrSpace, at);
    const std::string_view word =
        quoted.substr(start, after == std::string_view::npos ? std::string_view::npos : after - start);
    return TrimmedView(word, "\"<>()' \r\n\t");
}

// A display name as the parser found it, without its quotes and escapes.
std::string UnquoteDisplayName(std::string_view text)
{
    text = TrimmedView(text, kAddrSpace);
    // Without an opening quote, only quotes and apostrophes at the ends are removed; backslashes
    // inside stay as they are.
    if (text.empty() || text[0] != '"')
        return std::string(TrimmedView(text, "'\""));
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept as text.
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
            continue;
        }
        // The first unescaped quote ends the name, and whatever follows it is dropped.
        if (text[i] == '"')
            break;
        out += text[i];
    }
    return std::string(TrimmedView(out, "'"));
}

// Both members are views into the text being parsed and are valid only as long as that text is.
struct AddressPieces {
    std::string_view address;
    std::string_view name;
    bool hasName = false;

    void Name(std::string_view text)
    {
        // The first name wins. A quoted name that Parse has already cut off the front therefore
        // stays, whatever name SplitByScan finds in the rest.
        if (!hasName) {
            name = text;
            hasName = true;
        }
    }
};

// Splits p (no leading blanks, no leading quoted name taken) into address
// and display name, for the texts that do not hold exactly one quote.
void SplitByScan(std::string_view p, size_t quotes, AddressPieces& out)
{
    constexpr size_t kNone = std::string_view::npos;
    // lt is the index after the '<' and gt the index of the '>' itself, so the address is the
    // range from lt up to but excluding gt. blank is the last blank outside quotes and at the last
    // '@' seen.
    size_t lt = kNone, gt = kNone, blank = kNone, at = kNone;
    bool inQuote = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == ' ' && !inQuote) {
            blank = i;
            if (lt != kNone && gt != kNone)
                break;
        } else if (c == '"' && (i == 0 || p[i - 1] != '\\')) {
            if (at != kNone && lt != kNone && gt == kNone) {
                gt = i;
                if (lt < p.size() && p[lt] == '"' && lt < gt)
                    ++lt;
            } else {
                inQuote = !inQuote;
            }
        } else if (c == '<') {
            // Being inside quotes hides a '<' only when the text has exactly two quotes. With
            // another number the quote state may be out of step, so the bracket counts anyway.
            if (lt == kNone && (!inQuote || quotes != 2))
                lt = i + 1;
        } else if (c == '>') {
            if (lt != kNone && gt == kNone) {
                gt = i;
            } else if (lt == kNone && !inQuote) {
                lt = blank == kNone ? 0 : blank + 1;
                gt = i;
            }
        } else if (c == '@') {
            at = i;
        }
    }
    if (lt != kNone && gt != kNone && gt >= lt) {
        out.address = p.substr(lt, gt - lt);
        if (lt > 2)
            out.Name(p.substr(0, lt - 1));
        else if (gt + 1 < p.size())
            out.Name(p.substr(gt + 1));
        else
            out.Name(out.address);
        return;
    }
    // The '<' was never closed, so everything after it is the address. If nothing stands before
    // the bracket, the address is also the name.
    if (lt != kNone && gt == kNone) {
        out.address = AddrFrom(p, lt);
        out.Name(lt == 1 ? out.address : p.substr(0, lt - 1));
        return;
    }
    if (lt == kNone && blank != kNone && quotes >= 2) {
        const std::string_view w = TrimmedView(AddrFrom(p, blank + 1), kAddrSpace);
        if (!w.empty()) {
            const std::string_view head = p.substr(0, blank);
            if (p[0] == '<') {
                out.address = p;
                out.Name(w);
            } else if (w[0] == '<') {
                out.address = w;
                out.Name(head);
            } else if (p.find('@') != kNone && w.find('@') == kNone) {
                out.address = head;
                out.Name(w);
            } else {
                out.address = w;
                out.Name(head);
            }
            return;
        }
    }
    const size_t space = p.find_first_of(" \t");
    if (space != kNone) {
        out.address = TrimmedView(p.substr(0, space), ",");
        out.Name(TrimmedView(AddrFrom(p, space), " \t"));
    } else {
        out.address = p;
        out.Name(p);
    }
}

// The characters of an atom of a display name (and of an unquoted local
// part or a domain): all but blanks, controls and the specials.
bool IsPhraseChar(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and fail
    // the comparison, so names in UTF-8 or other 8-bit charsets would be refused.
    return static_cast<unsigned char>(c) > ' ' && c != 0x7F &&
           std::string_view("()<>[]:;@\\,\"").find(c) == std::string_view::npos;
}

// The end (after the closing quote) of the quoted string that opens text,
// its content, quoted pairs resolved, to content; npos when it is not closed.
size_t QuotedStringEnd(std::string_view text, std::string* content)
{
    // The scan starts at 1 because text[0] is the opening quote. For "a\"b" the escaped quote is
    // passed over, content becomes a"b and the result is 6. When the string is not closed, content
    // may already hold part of it.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            if (content)
                *content += text[i];
            continue;
        }
        if (text[i] == '"')
            return i + 1;
        if (content)
            *content += text[i];
    }
    return std::string_view::npos;
}

size_t SkipBlanks(std::string_view text, size_t position)
{
    while (position < text.size() && kAddrSpace.find(text[position]) != std::string_view::npos)
        ++position;
    return position;
}

// The end of an address at the start of text (local part, '@', domain),
// RFC 5322's form with a local part of atoms, dots and quoted strings
// ("a b"@x, a."b@c"@x); npos when text does not begin with one. quoted
// tells whether the local part holds a quoted string.
size_t AddrSpecEnd(std::string_view text, bool& quoted)
{
    size_t at = 0;
    quoted = false;
    while (at < text.size() && text[at] != '@') {
        if (text[at] == '"') {
            // A quoted string is skipped whole, so an '@' inside it does not end the local part:
            // in a."b@c"@x the string at 2 is 5 long and the scan goes on at 7, the real '@'. The
            // returned end is relative to the substring, hence the addition.
            const size_t end = QuotedStringEnd(text.substr(at), nullptr);
            if (end == std::string_view::npos)
                return end;
            at += end;
            quoted = true;
        } else if (IsPhraseChar(text[at]) || text[at] == '.') {
            ++at;
        } else {
            break;
        }
    }
    if (at == 0 || at >= text.size() || text[at] != '@')
        return std::string_view::npos;
    size_t end = at + 1;
    // A domain in square brackets is taken up to its first ']' without looking at its content.
    if (end < text.size() && text[end] == '[') {
        const size_t close = text.find(']', end);
        return close == std::string_view::npos ? close : close + 1;
    }
    while (end < text.size() && (IsPhraseChar(text[end]) || text[end] == '.'))
        ++end;
    return end > at + 1 ? end : std::string_view::npos;
}

// RFC 5322's forms that hold quoted strings: a display name of words, any of
// them quoted strings ("a b" "c" <x@y>, Ann "the" Smith <x@y>), before an
// address in angle brackets; an address whose local part is quoted, bare or
// in angle brackets ("john q"@example.com). The words of the name are joined
// by single blanks, their quotes and quoted pairs resolved; the address is
// kept as written, quotes included. False for every other text, which the
// lenient reading takes.
bool SplitQuotedForms(std::string_view p, std::string& name, std::string_view& address)
{
    bool quoted = false;
    // Bare addresses without a quoted local part are left to the lenient reading. A false return
    // anywhere in this function comes before name and address are written, so the caller can go on
    // with them untouched.
    if (const size_t end = AddrSpecEnd(p, quoted); end != std::string_view::npos && quoted) {
        // A bare address with a quoted local part, perhaps with a comment.
        const std::string_view rest = TrimmedView(AddrFrom(p, end), kAddrSpace);
        // Only a comment in parentheses may follow the address; it then becomes the name,
        // parentheses included.
        if (!rest.empty() && (rest.front() != '(' || rest.back() != ')'))
            return false;
        address = p.substr(0, end);
        name = std::string(rest.empty() ? address : rest);
        return true;
    }
    std::vector<std::string> words;
    bool quotedWord = false;
    size_t i = 0;
    while (i < p.size() && p[i] != '<') {
        std::string word;
        if (p[i] == '"') {
            const size_t end = QuotedStringEnd(p.substr(i), &word);
            if (end == std::string_view::npos)
                return false;
            i += end;
            quotedWord = true;
        } else if (IsPhraseChar(p[i]) || p[i] == '.') {
            while (i < p.size() && (IsPhraseChar(p[i]) || p[i] == '.'))
                word += p[i++];
        } else {
            // Any other special character, such as '@' or a comma before the '<', means this is
            // not a display name of plain and quoted words.
            return false;
        }
        words.push_back(std::move(word));
        i = SkipBlanks(p, i);
    }
    if (i >= p.size())
        return false;
    const std::string_view inside = p.substr(i + 1);
    // This call overwrites quoted, which from here on tells whether the local part inside the
    // brackets is quoted. The test below needs that or a quoted word in the name, and nothing but
    // blanks after the '>'.
    const size_t end = AddrSpecEnd(inside, quoted);
    if (end == std::string_view::npos || end >= inside.size() || inside[end] != '>' ||
        SkipBlanks(inside, end + 1) != inside.size() || !(quotedWord || quoted))
        return false;
    address = inside.substr(0, end);
    // The first word is recognised by its address in the vector, so the loop must run over
    // references, not copies.
    for (const std::string& word : words)
        name += (&word == &words.front() ? "" : " ") + word;
    if (words.empty())
        name = std::string(address);
    return true;
}

int8_t SmallOffset(size_t position)
{
    // The offsets are kept in one signed byte and 0 means none. An '@' at position 0 or beyond 127
    // is therefore recorded as absent: GetDomain then gives null and IsValid refuses the address.
    return position != std::string_view::npos && position >= 1 && position <= 127
               ? static_cast<int8_t>(position)
               : 0;
}

}  // namespace

CEmailAddress::CEmailAddress(const char* text, const char* charset)
{
    Parse(text, charset);
}

void CEmailAddress::Clear()
{
    CBinStr::Set(0, "");
    atOffset_ = 0;
    dotOffset_ = 0;
    displayName_.reset();
    decodedName_.reset();
}

void CEmailAddress::Parse(const char* text, const char* charset)
{
    // Clearing first means that a null or blank text leaves an empty address without a name. It
    // also means that text must not point into this object's own strings.
    Clear();
    if (!text)
        return;
    std::string_view p(text);
    const size_t begin = p.find_first_not_of(kAddrSpace);
    if (begin == std::string_view::npos)
        return;
    p = p.substr(begin);

    std::string quotedName;
    std::string_view quotedAddress;
    // The strict forms come first because the lenient reading would split names of several quoted
    // words and quoted local parts at the wrong quote or blank. The name comes back already
    // unquoted, so it must not be unquoted again.
    if (SplitQuotedForms(p, quotedName, quotedAddress)) {
        SetDisplayName(quotedName, charset, false);
        SetAddressText(quotedAddress);
        return;
    }

    AddressPieces pieces;
    if (p[0] == '"') {
        size_t close = 1;
        // A backslash skips the character after it, which can carry close past the end; the check
        // below covers that as well as a missing closing quote. In both cases p keeps its opening
        // quote and is read by the quote count further down.
        while (close < p.size() && p[close] != '"')
            close += p[close] == '\\' ? 2 : 1;
        if (close < p.size()) {
            const std::string_view quoted = p.substr(0, close + 1);
            pieces.Name(quoted);
            // Blanks after the name would otherwise cut off a bare address
            // that follows it ("Ann" ann@example.com).
            p = AddrFrom(p, close + 1);
            const size_t next = p.find_first_not_of(kAddrSpace);
            p = next == std::string_view::npos ? std::string_view() : p.substr(next);
            if (p.empty() && quoted.find('@') != std::string_view::npos)
                pieces.address = AddressInQuotedName(quoted);
        }
    }
    if (pieces.address.empty() && !p.empty()) {
        const size_t quotes = static_cast<size_t>(std::count(p.begin(), p.end(), '"'));
        if (quotes == 1) {
            const size_t quote = p.find('"');
            const size_t at = p.find('@', quote);
            if (at != std::string_view::npos) {
                const size_t stop = p.find_last_of(" '\"<>", at);
                pieces.address = AddrFrom(p, stop + 1);
                pieces.Name(p.substr(0, stop));
            } else {
                pieces.Name(AddrFrom(p, quote + 1));
                pieces.address = p.substr(0, quote);
            }
        } else {
            SplitByScan(p, quotes, pieces);
        }
    }
    // Both pieces point into text, which the setters below do not touch.
    if (pieces.hasName)
        SetDisplayName(pieces.name, charset, true);
    SetAddressText(pieces.address);
}

void CEmailAddress::SetDisplayName(std::string_view name, const char* charset, bool unquote)
{
    name = TrimmedView(name, " \r\n\t'");
    if (name.empty())
        return;
    // Two forms of the name are kept: decodedName_, converted with charset, which GetDisplayName
    // prefers, and displayName_, unconverted, which Format writes. Each is unquoted separately,
    // the first only after its conversion.
    decodedName_ = std::make_unique<CCharsetStr>(static_cast<int32_t>(name.size()), name.data());
    decodedName_->ConvertTo(charset);
    if (unquote) {
        const std::string decoded = UnquoteDisplayName(std::string_view(decodedName_->data, decodedName_->length));
        decodedName_->CBinStr::Set(static_cast<int32_t>(decoded.size()), decoded.data());
    }
    const std::string raw = unquote ? UnquoteDisplayName(name) : std::string(name);
    displayName_ = std::make_unique<CStr>(static_cast<int32_t>(raw.size()), raw.data());
}

void CEmailAddress::SetAddressText(std::string_view address)
{
    address = TrimmedView(TrimmedView(address, kAddrSpace), "<>");
    while (address.size() >= 2 && address.front() == '"' && address.back() == '"')
        address = TrimmedView(address, "\"<>");
    const CMailAddress spec(address);
    const std::string& text = spec.Address();
    CBinStr::Set(static_cast<int32_t>(text.size()), text.data());
    atOffset_ = spec.HasDomain() ? SmallOffset(spec.LocalPart().size()) : 0;
    dotOffset_ = spec.HasDomain() ? SmallOffset(text.rfind('.')) : 0;
}

const char* CEmailAddress::GetAddress(bool unwrap) const
{
    if (length == 0 || !data)
        return nullptr;
    // Unwrapping copies nothing: the result points further into data and is valid only until the
    // address changes.
    return unwrap ? UnwrapBATV(data) : data;
}

std::string_view CEmailAddress::GetLocalPart(bool unwrap) const
{
    if (length == 0 || !data)
        return {};
    std::string_view text(data, length);
    // The '@' is searched for here instead of using atOffset_, so a local part too long for that
    // offset is still cut correctly. Without an '@' the whole text is returned.
    const size_t at = AddressAt(text);
    if (at != std::string_view::npos)
        text = text.substr(0, at);
    return unwrap ? UnwrapBATV(text) : text;
}

const char* CEmailAddress::GetDomain() const
{
    return atOffset_ > 0 ? data + atOffset_ + 1 : nullptr;
}

const char* CEmailAddress::GetDisplayName() const
{
    if (decodedName_)
        return decodedName_->data;
    return displayName_ ? displayName_->data : nullptr;
}

void CEmailAddress::AppendDisplayName(CStr& out) const
{
    out.AppendSz(GetDisplayName());
}

std::unique_ptr<CStr> CEmailAddress::Format() const
{
    const bool hasAddress = length > 0;
    if (!displayName_ && !hasAddress)
        return nullptr;
    auto out = std::make_unique<CStr>();
    if (displayName_) {
        QuoteDisplayName(std::string_view(displayName_->data, displayName_->length), *out);
        if (hasAddress)
            out->AppendChar(' ');
    }
    if (hasAddress) {
        out->AppendChar('<');
        out->AppendRaw(length, data);
        out->AppendChar('>');
    }
    return out;
}

bool CEmailAddress::IsValid(bool allowNull) const
{
    const std::string_view text = length > 0 ? std::string_view(data, length) : std::string_view();
    if (allowNull && (text.empty() || text == "<>" || text == "< >"))
        return true;
    if (text.size() < 3 || text.find_first_of("\r\n\t") != std::string_view::npos)
        return false;
    // From here on the local part has at least one character, which front and back below rely on.
    if (atOffset_ <= 0)
        return false;
    const std::string_view domain = text.substr(atOffset_ + 1);
    const std::string_view local = text.substr(0, atOffset_);
    if (domain.size() <= 3 || local.front() == '.' || local.back() == '.')
        return false;
    return IsValidDomainText(domain);
}

void QuoteDisplayName(std::string_view name, CStr& out)
{
    out.AppendChar('"');
    for (const char c : name) {
        // Dots and brackets are escaped too, so J. Doe becomes "J\. Doe"; UnquoteDisplayName
        // undoes this when the text is parsed again.
        if (std::string_view("()<>@,;:\\.[]\"").find(c) != std::string_view::npos)
            out.AppendChar('\\');
        out.AppendChar(c);
    }
    out.AppendChar('"');
}

std::string_view UnwrapBATV(std::string_view text)
{
    int skip = 0;
    std::string_view rest;
    if (AsciiStartsWithNoCase(text, "prvs=")) {
        skip = 1;
        rest = text.substr(5);
    } else if (AsciiStartsWithNoCase(text, "SRS0=")) {
        skip = 3;
        rest = text.substr(5);
    } else {
        return text;
    }
    std::string_view after = rest;
    for (int i = 0; i < skip; ++i) {
        const size_t equals = after.find('=');
        if (equals == std::string_view::npos)
            return rest;
        after = after.substr(equals + 1);
    }
    return after;
}

const char* UnwrapBATV(const char* text)
{
    if (!text)
        return nullptr;
    const std::string_view view(text);
    // The number of characters removed from the front is added to the pointer, so the result
    // shares the caller's buffer and its terminating null.
    return view.data() + (view.size() - UnwrapBATV(view).size());
}

bool IsAlphaNum(char c)
{
    // Plain ranges keep the result independent of the locale and accept bytes above 0x7F, which
    // isalnum may not take as negative chars, simply as no match.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsValidDomainText(std::string_view text)
{
    // An empty domain passes, so a caller that needs one must check the length itself.
    if (text.empty())
        return true;
    if (text[0] == '[') {
        for (const char c : text.substr(1)) {
            if (!(c >= '0' && c <= '9') && c != '.' && c != ']')
                return false;
        }
        return text.back() == ']';
    }
    // Hyphens are refused only at the two ends of the whole text, not at the ends of each label.
    if (text.front() == '-' || text.back() == '-')
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return IsAlphaNum(c) || c == '*' || c == '.' || c == '-'; });
}

namespace {

bool IsNullAddress(std::string_view text)
{
    return text.empty() || text == "<>" || text == "< >";
}

// The checks the two text forms share; the domain after the first '@'.
bool PassesAddressBasics(std::string_view text, std::string_view& domain)
{
    if (text.size() < 3 || text.find_first_of("\r\n\t") != std::string_view::npos)
        return false;
    const size_t at = AddressAt(text);
    // The test for a position above 0 keeps text[at - 1] from reading before the start. domain is
    // set only when the result is true.
    if (at == std::string_view::npos || text[0] == '.' || (at > 0 && text[at - 1] == '.'))
        return false;
    domain = text.substr(at + 1);
    return true;
}

}  // namespace

bool IsValidAddressText(std::string_view text, bool allowNull)
{
    if (allowNull && IsNullAddress(text))
        return true;
    std::string_view domain;
    if (!PassesAddressBasics(text, domain) || domain.size() < 3)
        return false;
    return IsValidDomainText(domain);
}

bool IsValidAddressStr(const CStr& str, bool allowNull)
{
    const std::string_view text = str.length > 0 ? std::string_view(str.data, str.length) : std::string_view();
    if (allowNull && IsNullAddress(text))
        return true;
    std::string_view domain;
    // Unlike IsValidAddressText, this form sets no minimum length for the domain.
    if (!PassesAddressBasics(text, domain) || domain.find('@') != std::string_view::npos)
        return false;
    return IsValidDomainText(domain);
}
