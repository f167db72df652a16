// The address reader: the '@' between local part and domain, and the
// address without its comments.
#include "message/mail_address.h"

namespace {

constexpr size_t kNoPosition = std::string_view::npos;

bool IsAddressBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end (just past its closing character) of the quoted string, comment
// or domain literal that opens text, quoted pairs skipped and comments
// nested; npos when it is never closed.
size_t DelimitedSectionEnd(std::string_view text)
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
    return kNoPosition;
}

// Walks text by CMailAddress's rule: the position in text of the '@'
// between local part and domain (npos without one). With address, also
// the text without its comments and the position of that '@' in it.
size_t ScanMailAddress(std::string_view text, std::string* address, size_t* addressAt)
{
    size_t at = kNoPosition;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const bool opens = c == '"' || c == '(' || (c == '[' && at != kNoPosition);
        const size_t end = opens ? DelimitedSectionEnd(text.substr(i)) : kNoPosition;
        if (end != kNoPosition && c == '(') {
            // A comment goes, with the blanks on both sides of it.
            if (address)
                while (!address->empty() && IsAddressBlank(address->back()))
                    address->pop_back();
            i += end;
            while (i < text.size() && IsAddressBlank(text[i]))
                ++i;
            continue;
        }
        const size_t length = end != kNoPosition ? end : 1;
        if (c == '@' && at == kNoPosition) {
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

void CMailAddress::Parse(std::string_view text)
{
    received_.assign(text);
    address_.clear();
    at_ = std::string::npos;
    ScanMailAddress(text, &address_, &at_);
}

std::string_view CMailAddress::LocalPart() const
{
    return std::string_view(address_).substr(0, at_);
}

std::string_view CMailAddress::Domain() const
{
    return HasDomain() ? std::string_view(address_).substr(at_ + 1) : std::string_view();
}

size_t AddressAt(std::string_view text)
{
    return ScanMailAddress(text, nullptr, nullptr);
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
