// The addr-spec reader: the '@' between local part and domain, and the
// address without its comments.
#include "message/email_address_spec.h"

namespace {

constexpr size_t kSpecNone = std::string_view::npos;

bool IsSpecBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end (just past its closing character) of the quoted string, comment
// or domain literal that opens text, quoted pairs skipped and comments
// nested; npos when it is never closed.
size_t SpecSectionEnd(std::string_view text)
{
    const char open = text[0];
    const char close = open == '"' ? '"' : open == '(' ? ')' : ']';
    int depth = 1;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (open == '(' && c == '(') {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i + 1;
        }
    }
    return kSpecNone;
}

// Walks text by CEmailAddressSpec's rule: the position in text of the '@'
// between local part and domain (npos without one). With address, also
// the text without its comments and the position of that '@' in it.
size_t ScanAddressSpec(std::string_view text, std::string* address, size_t* addressAt)
{
    size_t at = kSpecNone;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const bool opens = c == '"' || c == '(' || (c == '[' && at != kSpecNone);
        const size_t end = opens ? SpecSectionEnd(text.substr(i)) : kSpecNone;
        if (end != kSpecNone && c == '(') {
            // A comment goes, with the blanks on both sides of it.
            if (address)
                while (!address->empty() && IsSpecBlank(address->back()))
                    address->pop_back();
            i += end;
            while (i < text.size() && IsSpecBlank(text[i]))
                ++i;
            continue;
        }
        const size_t length = end != kSpecNone ? end : 1;
        if (c == '@' && at == kSpecNone) {
            at = i;
            if (address)
                *addressAt = address->size();
        }
        if (address)
            address->append(text.substr(i, length));
        i += length;
    }
    return at;
}

}  // namespace

void CEmailAddressSpec::Parse(std::string_view text)
{
    received_.assign(text);
    address_.clear();
    at_ = std::string::npos;
    ScanAddressSpec(text, &address_, &at_);
}

std::string_view CEmailAddressSpec::LocalPart() const
{
    return std::string_view(address_).substr(0, at_);
}

std::string_view CEmailAddressSpec::Domain() const
{
    return HasDomain() ? std::string_view(address_).substr(at_ + 1) : std::string_view();
}

size_t AddressAt(std::string_view text)
{
    return ScanAddressSpec(text, nullptr, nullptr);
}

std::string_view AddressLocalText(std::string_view text)
{
    return text.substr(0, AddressAt(text));
}

std::string_view AddressDomainText(std::string_view text)
{
    const size_t at = AddressAt(text);
    return at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
}
