// The address list and the search for addresses in free text.
#include "message/email_address_list.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/domain_names.h"

#include <cstring>
#include <string>

// Fills an owning list from address text. AddUniqueText parses a piece into a CEmailAddress,
// AddUnique turns away duplicates, and AddValid checks validity before the base list takes the
// pointer; AddText enters at AddValid, while InsertAt and TakeAll skip the validity check. Parse
// cuts a header text into pieces for AddUniqueText, and FindAddressesInText widens an '@' into a
// candidate, screens it and passes it to AddUnique.
void CEmailAddressList::InsertAt(int32_t index, std::unique_ptr<CEmailAddress> address)
{
    // The base list stores the raw pointer, so ownership is released only after a successful
    // insert; on a negative result the unique_ptr still deletes the address.
    if (CExtendibleList<CEmailAddress>::InsertAt(index, address.get()) >= 0)
        address.release();
}

bool CEmailAddressList::AddValid(std::unique_ptr<CEmailAddress>& address)
{
    if (!address || !address->IsValid(false))
        return false;
    if (CExtendibleList<CEmailAddress>::InsertAt(-1, address.get()) < 0)
        return false;
    address.release();
    return true;
}

bool CEmailAddressList::AddText(const char* text)
{
    if (!text || !*text)
        return false;
    auto address = std::make_unique<CEmailAddress>(text, nullptr);
    return AddValid(address);
}

bool CEmailAddressList::AddUnique(std::unique_ptr<CEmailAddress>& address)
{
    if (!address || Contains(*address))
        return false;
    return AddValid(address);
}

bool CEmailAddressList::AddUniqueText(const char* text)
{
    if (!text || !*text)
        return false;
    auto address = std::make_unique<CEmailAddress>(text, nullptr);
    return AddUnique(address);
}

bool CEmailAddressList::Contains(const CEmailAddress& address) const
{
    return ContainsText(address.GetAddress());
}

bool CEmailAddressList::ContainsText(const char* text) const
{
    if (!text || !*text)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const char* own = items[i] ? items[i]->GetAddress() : nullptr;
        if (own && AsciiCompareNoCase(own, text) == 0)
            return true;
    }
    return false;
}

bool CEmailAddressList::TakeAll(CEmailAddressList& other)
{
    bool added = false;
    while (other.count > 0) {
        std::unique_ptr<CEmailAddress> address = other.TakeAt(0);
        // A duplicate is deleted when address goes out of scope; it has already left other, so the
        // loop still advances.
        if (!address || Contains(*address))
            continue;
        InsertAt(-1, std::move(address));
        added = true;
    }
    return added;
}

std::unique_ptr<CEmailAddress> CEmailAddressList::TakeAt(int32_t index)
{
    return std::unique_ptr<CEmailAddress>(RemoveAt(index));
}

const char* CEmailAddressList::GetAddressText(int32_t index) const
{
    const CEmailAddress* address = GetAt(index);
    return address ? address->GetAddress() : nullptr;
}

bool CEmailAddressList::Parse(const char* text)
{
    Clear();
    if (!text)
        return false;
    const std::string_view all(text);
    // Blanks separate addresses only in a text without commas: "a@b c@d" is cut at offset 3 and
    // the next piece starts at 4.
    const bool hasComma = all.find(',') != std::string_view::npos;
    bool result = false;
    size_t start = 0;
    bool inQuote = false, hadQuote = false, hadAt = false;
    auto addPiece = [&](size_t end) {
        const std::string piece(all.substr(start, end - start));
        result = AddUniqueText(piece.c_str());
    };
    auto nextPiece = [&](size_t position, std::string_view skipped) {
        while (position < all.size() && skipped.find(all[position]) != std::string_view::npos)
            ++position;
        start = position;
        inQuote = hadQuote = hadAt = false;
        return position;
    };
    size_t i = 0;
    while (i < all.size()) {
        const char c = all[i];
        if ((c == ' ' && !hasComma && hadAt && !inQuote) || (c == ',' && !inQuote)) {
            addPiece(i);
            i = nextPiece(i + 1, ", ");
            continue;
        }
        if (c == '"') {
            hadQuote = true;
            inQuote = !inQuote;
        } else if (c == '\\' && inQuote) {
            // Together with the common step below, this passes over the escaped character, so an
            // escaped quote does not end the quoted string.
            ++i;
        } else if (c == '<' && !inQuote && !hadQuote) {
            // In "Ann <a@b>" start moves from 0 to 4, leaving "<a@b>" as the piece; after a quoted
            // name it stays put, so the name reaches the address parser.
            start = i;
        } else if (c == '>' && !inQuote) {
            addPiece(i + 1);
            i = nextPiece(i + 1, ">;, ");
            continue;
        } else if (c == '@') {
            hadAt = true;
        }
        ++i;
    }
    // Nothing is left after a closing '>' or trailing separators, so no empty piece overwrites
    // result with false.
    if (start < all.size())
        addPiece(all.size());
    return result;
}

namespace {

bool IsAddressDelimiter(unsigned char c)
{
    if ((c >= 1 && c <= 29) || c == 31 || c == 255)
        return true;
    // strchr also finds the terminating zero, so the second test is what keeps a zero byte from
    // counting as a delimiter.
    return std::strchr("<>()[]\";:@ \r\n\t", c) != nullptr && c != 0;
}

bool IsWordStart(char c)
{
    return std::strchr(" \r\n\t=\"<>'`", c) != nullptr && c != 0;
}

}  // namespace

int FindAddressesInText(std::string_view text, int maxCount, int32_t maxLength,
                        CEmailAddressList& list)
{
    int added = 0;
    size_t position = 0;
    const size_t limit = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
    // The limit is tested against position, not against the '@', so an address found from just
    // before it may lie beyond it; a maxLength of zero or less searches nothing.
    while (position < text.size() && added < maxCount && position < limit) {
        const size_t at = text.find('@', position);
        if (at == std::string_view::npos)
            break;
        size_t start = at;
        while (start > 0 && !IsAddressDelimiter(static_cast<unsigned char>(text[start - 1])))
            --start;
        size_t end = at + 1;
        while (end < text.size() && !IsAddressDelimiter(static_cast<unsigned char>(text[end])))
            ++end;
        // The word can reach further back than the address, since ':' ends the address but not the
        // word: in "http:u@b" start is 5 and word falls to 0, which exposes the "http".
        size_t word = start + 1;
        while (word > 0 && !IsWordStart(text[word - 1]))
            --word;
        const std::string_view wordText = text.substr(word);
        const bool link = wordText.size() >= 4 && AsciiEqualNoCase(wordText.data(), "http", 4);
        if (!link) {
            const std::string candidate(text.substr(start, end - start));
            auto address = std::make_unique<CEmailAddress>(candidate.c_str(), nullptr);
            const char* domain = address->GetDomain();
            const char* dot = domain ? std::strrchr(domain, '.') : nullptr;
            // The last label is looked up with its dot, as in ".com". AddUnique stands last
            // because it takes the address when it succeeds.
            if (address->IsValid(false) && dot && IsTopLevelDomain(dot) && list.AddUnique(address))
                ++added;
        }
        position = end;
    }
    return added;
}
