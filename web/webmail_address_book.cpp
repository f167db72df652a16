// The user's address book as the webmail pages use it.
#include "web/webmail_address_book.h"

#include "core/xml/xml_element.h"
#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/string_replace.h"
#include "users/mailbox/user_mailbox.h"
#include "web/webmail_message.h"

#include <cstring>
#include <string_view>

namespace {

// A display name without script tags, every run of the characters that
// could make it look like something else one minus.
std::string CleanDisplayName(const std::string& name)
{
    // Only the tag's opening is replaced and its ">" stays: "<script>x</script>" becomes " >x >".
    const std::string text = ReplaceAllNoCase(ReplaceAllNoCase(name, "<script", " "), "</script", " ");
    std::string clean;
    for (const char c : text) {
        // strchr also finds the terminating zero of its text, so a zero byte has to be excluded
        // before the call.
        if (c != 0 && std::strchr("^_#*-~=\\'\"", c)) {
            // Looking at the last character written squeezes mixed runs too: "a*_~b" becomes
            // "a-b".
            if (clean.empty() || clean.back() != '-')
                clean.push_back('-');
        } else {
            clean.push_back(c);
        }
    }
    return clean;
}

}  // namespace

void AddWebMailAddress(CUserMailbox& box, const std::string& name, const std::string& address)
{
    if (address.empty())
        return;
    box.Addresses().SetAddressName(CleanDisplayName(name),
                                   ReplaceAllNoCase(ReplaceAllNoCase(address, "<script ", "<"), "</script", "<"));
}

void AddNewWebMailAddresses(CUserMailbox& box, const std::vector<std::string>& items,
                            const std::vector<std::string>& addresses)
{
    bool added = false;
    auto add = [&](const std::string& name, const std::string& address) {
        // Entries already in the book are left alone, so a name the user chose is not overwritten
        // by the one in a message.
        if (address.empty() || box.Addresses().FindAddress(address))
            return;
        AddWebMailAddress(box, name, address);
        added = true;
    };
    // The items come before the bare addresses, so an address found in both lists is added with
    // its name.
    for (const std::string& item : items)
        add(ItemName(item), ItemAddress(item));
    for (const std::string& address : addresses)
        add({}, address);
    // One save covers the additions, and an unchanged book is not written.
    if (added)
        box.Addresses().SaveAddressBook();
}

std::string AddressBookEmailCSV(CUserMailbox& box)
{
    std::string csv;
    CXMLElement* root = box.Addresses().GetAddressBook();
    for (CXMLElement* entry = root ? root->FindChild("addr") : nullptr; entry; entry = entry->Next("addr")) {
        const char* email = entry->GetAttribute("email");
        if (!email)
            continue;
        // An empty csv reliably marks the first entry, because even an empty address writes its
        // two quotes.
        if (!csv.empty())
            csv += ',';
        csv += '"';
        for (const char* c = email; *c; ++c)
            csv += *c == '"' ? std::string("\"\"") : std::string(1, *c);
        csv += '"';
    }
    CStr escaped;
    // The escaping comes last, so that the quotes added for the list are escaped along with the
    // addresses.
    AppendEscaped(escaped, csv, kEscapeHtmlAttribute);
    return escaped.data ? std::string(escaped.data, static_cast<size_t>(escaped.length)) : std::string();
}
