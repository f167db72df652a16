// One e-mail address with its display name, parsed leniently from header,
// envelope or user text, plus the address and domain checks and the BATV/SRS
// unwrapping used when senders are compared.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/codecs/charset_str.h"
#include "message/mail_address.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CEmailAddress : public CStr {
public:
    CEmailAddress() = default;
    // Parses text (see Parse).
    CEmailAddress(const char* text, const char* charset);
    CEmailAddress(const CEmailAddress&) = delete;
    CEmailAddress& operator=(const CEmailAddress&) = delete;
    ~CEmailAddress() override = default;

    // Replaces everything with what text holds: the address, read by
    // CMailAddress (comments inside it dropped), becomes the object's
    // text, and its local part and domain are that reader's; the display name (quotes and escapes removed) is kept
    // as written and, decoded from its encoded words and converted to
    // charset (null: ISO-8859-1), as the decoded display name. A null,
    // empty or blank text leaves the object empty. Accepts the usual forms:
    // a bare address (which is its own display name), name <address>,
    // "quoted, name" <address>, <address> "name", address (comment). A name
    // of several words that holds quoted strings ("a" "b" <x@y>,
    // Ann "the" Smith <x@y>) becomes its words joined by blanks, and a
    // quoted local part ("john q"@example.com, in angle brackets or bare)
    // stays in the address, as RFC 5322 reads them.
    void Parse(const char* text, const char* charset);
    void Set(const char* text, const char* charset) { Parse(text, charset); }
    // Empties the text, zeroes the offsets and drops both display names.
    void Clear();

    // The full address (null when empty); with unwrap, past a BATV or SRS0
    // wrapper (UnwrapBATV).
    const char* GetAddress(bool unwrap = false) const;
    // The text before the '@' (all of it without one); with unwrap, past a
    // BATV or SRS0 wrapper.
    std::string_view GetLocalPart(bool unwrap = false) const;
    // The text after the '@', or null when the '@' is missing or lies
    // beyond offset 127.
    const char* GetDomain() const;
    // The decoded display name when there is one, else the display name as
    // written, else null.
    const char* GetDisplayName() const;
    // The display name as written, quotes and escapes removed; null when none.
    const char* GetRawDisplayName() const { return displayName_ ? displayName_->data : nullptr; }
    // Appends GetDisplayName to out (nothing when null).
    void AppendDisplayName(CStr& out) const;
    // "name" <address> with the name quoted by QuoteDisplayName, or
    // <address> without a display name, or the quoted name alone without an
    // address; null when both are empty. The name is the one as written, so
    // encoded words stay encoded.
    std::unique_ptr<CStr> Format() const;

    // allowNull: an empty address, "<>" and "< >" pass. Otherwise at least 3
    // characters, none of CR, LF, TAB; a domain after the '@' of more than 3
    // characters that passes IsValidDomainText; a local part neither
    // beginning nor ending with '.'.
    bool IsValid(bool allowNull) const;

    // Offset of the '@' (AddressAt) when it lies at 1 to 127, else 0.
    int8_t AtOffset() const { return atOffset_; }
    // Offset of the last '.' (1 to 127), else 0; 0 without an '@'.
    int8_t DotOffset() const { return dotOffset_; }

private:
    // unquote: name is the text as written, quotes and escapes still in it;
    // else name is the name itself.
    void SetDisplayName(std::string_view name, const char* charset, bool unquote);
    void SetAddressText(std::string_view address);

    int8_t atOffset_ = 0;
    int8_t dotOffset_ = 0;
    std::unique_ptr<CStr> displayName_;
    std::unique_ptr<CCharsetStr> decodedName_;
};

// Appends name to out in double quotes, with a backslash before each of
// ( ) < > @ , ; : \ . [ ] and the double quote.
void QuoteDisplayName(std::string_view name, CStr& out);

// The original address inside a BATV ("prvs=tag=local@domain": the text
// after the '=' following the prefix) or SRS0 ("SRS0=hash=time=domain=
// local@forwarder": the text after the third '=' following the prefix)
// wrapper, prefixes matched without case. When the '='s are missing the text
// after the prefix; any other text unchanged. The result is a view of text.
std::string_view UnwrapBATV(std::string_view text);
const char* UnwrapBATV(const char* text);

// ASCII letters and digits.
bool IsAlphaNum(char c);
// A domain literal "[digits and dots]", or a name of letters, digits, '*',
// '.' and '-' that neither begins nor ends with '-'. Empty is valid.
bool IsValidDomainText(std::string_view text);
// With allowNull, "", "<>" and "< >" pass. Otherwise at least 3 characters,
// none of CR, LF, TAB; an '@' followed by at least 3 characters; no leading
// '.' and no '.' just before the '@'; the text after the '@' (AddressAt) passes
// IsValidDomainText.
bool IsValidAddressText(std::string_view text, bool allowNull);
// The same for a CStr, but exactly one '@' and no least domain length.
bool IsValidAddressStr(const CStr& str, bool allowNull);
