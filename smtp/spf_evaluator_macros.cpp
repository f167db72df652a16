// The macro expansion of the evaluator: the names that "exists", "redirect"
// and the other terms' domains are built from.
#include "smtp/spf_evaluator.h"

#include "foundation/text/ascii_case.h"
#include "message/mail_address.h"
#include "net/dns_result.h"
#include "net/ip_text.h"
#include "smtp/spf_lookup.h"
#include "smtp/spf_record.h"
#include "smtp/spf_result.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// Walks text once, appending plain characters and macro values to out. Because out is emptied at
// the start, a call after kSPFWaiting redoes the whole expansion and cannot append to a half-built
// name. kSPFWaiting comes only from the "p" macro; the other exits return 0, those for a macro
// that cannot be read included, so 0 alone does not tell that text was well formed.
int CSPFEvaluator::ExpandMacros(const std::string& text, CStr& out)
{
    SetDomainFromSender();
    out.Set(0, nullptr);
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] != '%') {
            out.AppendChar(text[i]);
            continue;
        }
        const char kind = i + 1 < length ? text[i + 1] : 0;
        if (kind == '%' || kind == '_' || kind == '-') {
            out.AppendSz(kind == '%' ? "%" : kind == '_' ? " " : "%20");
            ++i;
            continue;
        }
        if (kind != '{')
            return 0;
        int32_t at = i + 2;
        // Past the end of text the letter is 0, which IsSPFCharIn refuses, so a text that stops
        // after "%{" ends here.
        const char letter = at < length ? AsciiToLower(text[at]) : 0;
        if (!IsSPFCharIn(letter, "diolsphv"))
            return 0;
        ++at;
        int digits = 0;
        while (at < length && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // The cap keeps a long run of digits from overflowing int: "99999" goes 9, 99, 999,
            // 1000, 1000.
            digits = std::min(digits * 10 + (text[at] - '0'), 1000);
            ++at;
        }
        const bool reverse = at < length && (text[at] == 'r' || text[at] == 'R');
        if (reverse)
            ++at;
        std::string delimiters;
        while (at < length && IsSPFCharIn(text[at], kSPFMacroDelimiters))
            delimiters += text[at++];
        if (at >= length || text[at] != '}') {
            out.Set(0, nullptr);
            return 0;
        }
        CStr value;
        bool transform = true;
        switch (letter) {
        case 'd':
            value.Set(domain.length, domain.data);
            break;
        case 'i': {
            // An IPv6 address as its 32 hexadecimal digits joined by dots.
            std::string nibbles;
            if (six && IPv6NibbleText(ip.data, nibbles))
                value.Set(static_cast<int32_t>(nibbles.size()), nibbles.data());
            else
                value.Set(ip.length, ip.data);
            break;
        }
        case 'l':
        case 'o':
        case 's': {
            const char* whole = sender.data ? sender.data : "";
            // Without a sign in the sender, "l" yields the whole sender and "o" yields nothing.
            const size_t sign = AddressAt(whole);
            if (letter == 's')
                value.AppendSz(whole);
            else if (letter == 'l')
                value.AppendRaw(static_cast<int32_t>(sign != std::string_view::npos ? sign : std::strlen(whole)), whole);
            else if (sign != std::string_view::npos)
                value.AppendSz(whole + sign + 1);
            break;
        }
        case 'p':
            if (ValidatedName(value) == kSPFWaiting)
                return kSPFWaiting;
            break;
        case 'h':
            value.Set(helo.length, helo.data);
            // Digits, "r" and delimiters after "h" or "v" are read but change nothing.
            transform = false;
            break;
        default:  // 'v'
            value.AppendSz(six ? "ip6" : "in-addr");
            transform = false;
            break;
        }
        if (transform)
            TransformMacro(value, digits, reverse, delimiters.c_str());
        out.AppendRaw(value.length, value.data);
        // Leaves i on the closing brace, which the loop's own step then passes.
        i = at;
    }
    return 0;
}

// Splits value into labels at dots, after turning the named delimiters into dots, then reverses
// them if asked and keeps the last digits labels, joined by dots. The count applies after the
// reversal: "mail.example.com" with 2 gives "example.com", but with 2 and reverse gives
// "example.mail".
void CSPFEvaluator::TransformMacro(CStr& value, int digits, bool reverse, const char* delimiters)
{
    std::string text(value.data ? value.data : "", static_cast<size_t>(value.length));
    for (char& c : text) {
        if (delimiters && IsSPFCharIn(c, delimiters) && IsSPFCharIn(c, kSPFMacroDelimiters))
            c = '.';
    }
    std::vector<std::string> labels;
    size_t start = 0;
    for (;;) {
        size_t stop = text.find('.', start);
        // Empty labels are kept, and an empty value still gives one empty label, so labels is
        // never empty.
        labels.push_back(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos)
            break;
        start = stop + 1;
    }
    if (reverse)
        std::reverse(labels.begin(), labels.end());
    size_t first = 0;
    // Zero digits, or at least as many as there are labels, keep every label.
    if (digits > 0 && static_cast<size_t>(digits) < labels.size())
        first = labels.size() - static_cast<size_t>(digits);
    std::string joined;
    for (size_t i = first; i < labels.size(); ++i)
        joined += (i > first ? "." : "") + labels[i];
    value.Set(static_cast<int32_t>(joined.size()), joined.data());
}

// Asks for the names of the client address, then looks up the addresses of each in turn; the first
// name that leads back to the client wins. When none does, or the first lookup fails, the name is
// "unknown". While an answer is outstanding name stays empty, and the next call starts again from
// the PTR question.
int CSPFEvaluator::ValidatedName(CStr& name)
{
    name.Set(0, nullptr);
    CStr text;
    int rc = lookup.LookupPTR(ip.data, text);
    if (rc == kDnsWaiting)
        return kSPFWaiting;
    if (rc == kDnsOk) {
        for (const std::string& candidate : SplitSPFAnswer(text, kMaxNames)) {
            CStr addresses;
            rc = LookupAddresses(candidate.c_str(), addresses);
            if (rc == kDnsWaiting)
                return kSPFWaiting;
            if (rc == kDnsOk && AddressesMatch(addresses, -1)) {
                name.AppendSz(candidate.c_str());
                return 0;
            }
        }
    }
    name.AppendSz("unknown");
    return 0;
}
