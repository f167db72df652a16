// One address (local part, '@', domain) as it enters: from an SMTP path,
// a header field, the settings or a directory. The one rule that finds the
// '@' between local part and domain, which every place that wants an
// address's local part or domain takes, lives here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CMailAddress {
public:
    CMailAddress() = default;
    // Parses text (see Parse).
    explicit CMailAddress(std::string_view text) { Parse(text); }

    // Replaces the value with text, an address without angle brackets or
    // display name. The '@' between local part and domain is the first one
    // outside a quoted string ("x@y"@example.com, quoted pairs such as \"
    // inside it), a comment (a(b@c)@example.com, comments nest) and, after
    // that '@', a domain literal ([192.0.2.1], [IPv6:2001:db8::1]). A quote,
    // parenthesis or bracket that is never closed is an ordinary character.
    // Comments, with the blanks around them, are no part of the address;
    // everything else (quotes, escapes, UTF-8 bytes) stays as written. Empty
    // text is the null address; text without that '@' has no domain.
    void Parse(std::string_view text);

    // The text as received.
    const std::string& Received() const { return received_; }
    // The received text without its comments: the local part, and with a
    // domain '@' and the domain.
    const std::string& Address() const { return address_; }
    // The text before the '@' as written (quotes kept); the whole address
    // without one.
    std::string_view LocalPart() const;
    // The text after the '@' (a domain literal with its brackets); empty
    // without one. It ends Address(), so its data end in a zero byte.
    std::string_view Domain() const;
    // The address has an '@' between local part and domain (the domain may
    // still be empty, as in "ann@").
    bool HasDomain() const { return at_ != std::string::npos; }
    // The null address <>: nothing received.
    bool IsNull() const { return address_.empty(); }

private:
    std::string received_;
    std::string address_;
    size_t at_ = std::string::npos;  // of the '@' in address_
};

// The '@' between the local part and the domain of an address text, by
// CMailAddress's rule; npos when there is none. A position in text,
// which may still hold comments.
size_t AddressAt(std::string_view text);
// The text before that '@'; all of text when there is none.
std::string_view AddressLocalText(std::string_view text);
// The text after that '@'; empty when there is none. For text that ends in
// a zero byte, so does the domain.
std::string_view AddressDomainText(std::string_view text);
