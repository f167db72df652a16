// libFuzzer harness for the address parsers: one address, a header's
// address list, the search in free text and the split of an address text
// into local part and domain, with the address reader. Every view an address hands out
// must lie inside its text, and an address that Format writes must parse
// back to the same address.
#include "message/email_address_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

void CheckAddress(const CEmailAddress& address)
{
    const char* text = address.GetAddress();
    if (!text) {
        Check(address.AtOffset() == 0 && address.GetDomain() == nullptr);
        return;
    }
    const size_t length = std::strlen(text);
    Check(address.AtOffset() >= 0 && static_cast<size_t>(address.AtOffset()) < length);
    if (const char* domain = address.GetDomain())
        Check(domain > text && domain <= text + length && domain[-1] == '@');
    Check(address.GetLocalPart().size() <= length);
    const char* unwrapped = address.GetAddress(true);
    Check(unwrapped >= text && unwrapped <= text + length);
    address.IsValid(false);
    address.IsValid(true);
    IsValidAddressText(text, false);
    IsValidAddressStr(CStr(text), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CEmailAddress address(text.c_str(), "UTF-8");
    CheckAddress(address);
    if (std::unique_ptr<CStr> formatted = address.Format()) {
        CEmailAddress again(formatted->data, nullptr);
        const char* first = address.GetAddress();
        const char* second = again.GetAddress();
        // Only addresses free of quotes and brackets survive formatting as they are.
        if (first && !std::strpbrk(first, "\"<>\\ \t\r\n,()"))
            Check(second && std::strcmp(first, second) == 0);
    }
    CEmailAddressList list;
    list.Parse(text.c_str());
    for (int32_t i = 0; i < list.count; ++i) {
        Check(list.items[i]->IsValid(false));
        CheckAddress(*list.items[i]);
    }
    CEmailAddressList found;
    const int added = FindAddressesInText(text, 50, static_cast<int32_t>(size), found);
    Check(added == found.count);
    // The two sides of the split are the text around one '@', or the whole
    // text and nothing.
    const std::string_view local = AddressLocalText(text);
    const std::string_view domain = AddressDomainText(text);
    Check(local.data() == text.data());
    if (local.size() == text.size())
        Check(domain.empty() && AddressAt(text) == std::string_view::npos);
    else
        Check(text[local.size()] == '@' && domain.data() == text.data() + local.size() + 1 &&
              local.size() + 1 + domain.size() == text.size());
    // The reader finds the same '@' as the split, and drops only comments.
    const CMailAddress spec(text);
    Check(spec.Received() == text && spec.Address().size() <= text.size());
    Check(spec.HasDomain() == (AddressAt(text) != std::string_view::npos));
    if (spec.HasDomain())
        Check(spec.Address()[spec.LocalPart().size()] == '@' &&
              spec.LocalPart().size() + 1 + spec.Domain().size() == spec.Address().size());
    else
        Check(spec.LocalPart() == spec.Address() && spec.Domain().empty());
    return 0;
}
