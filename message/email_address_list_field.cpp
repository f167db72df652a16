// A list-of-addresses header field of an e-mail.
#include "message/email_address_list_field.h"

#include "foundation/text/ascii_case.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/text_buffer.h"
#include "message/mime_part.h"
#include "message/mime_result.h"

#include <cstring>

namespace {

// Keeps a header field's addresses in list_ and edits them there. Parse fills the list once, and
// counting, lookup, removal and clearing call it first. AddTaken, AddText and Restore instead
// start an empty list when there is none, after which Parse returns that list and the header line
// stays unread. changed_ records edits, though plain appends leave it alone.
int32_t FindInList(const CEmailAddressList* list, const char* text)
{
    if (!list || !text)
        return kMimeNotFound;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i] && list->items[i]->data && AsciiCompareNoCase(list->items[i]->data, text) == 0)
            return i;
    return kMimeNotFound;
}

}  // namespace

CEmailAddressListField::CEmailAddressListField(CMimePart& part, const char* name)
    : part_(part), name_(name), nameLength_(static_cast<int32_t>(std::strlen(name)))
{
}

CEmailAddressList* CEmailAddressListField::Parse()
{
    if (list_)
        return list_.get();
    // Made before the header is looked at, so callers get a list even when the line is missing,
    // and a second call does not look again.
    list_ = std::make_unique<CEmailAddressList>();
    part_.ParseHeaderBlock();
    const char* line = part_.headerBlock.Line(name_, nameLength_);
    if (!line)
        return list_.get();
    // The line found still begins with the field name, so the value starts nameLength_ characters
    // in, 3 for "To:".
    CStr value(line + nameLength_);
    std::unique_ptr<CSZList> pieces(value.Tokenize(",;", 8, "\"'`\x92", 0, 1, 0));
    for (int32_t i = 0; pieces && i < pieces->count; ++i) {
        CStr piece(pieces->items[i] ? pieces->items[i] : "");
        piece.Trim();
        if (piece.length <= 0)
            continue;
        // There is no validity or duplicate check here, so malformed or repeated header entries
        // stay in the list.
        list_->InsertAt(-1, std::make_unique<CEmailAddress>(piece.data, nullptr));
    }
    return list_.get();
}

int32_t CEmailAddressListField::GetCount()
{
    return Parse()->count;
}

CEmailAddress* CEmailAddressListField::Get(int32_t index)
{
    CEmailAddressList* list = Parse();
    return index >= 0 && index < list->count ? list->items[index] : nullptr;
}

int32_t CEmailAddressListField::Find(const char* text)
{
    return FindInList(Parse(), text);
}

void CEmailAddressListField::AddTaken(std::unique_ptr<CEmailAddress>& address)
{
    if (!list_)
        list_ = std::make_unique<CEmailAddressList>();
    if (address)
        list_->InsertAt(-1, std::move(address));
}

void CEmailAddressListField::AddText(const char* text)
{
    if (!text || !*text)
        return;
    auto address = std::make_unique<CEmailAddress>(text, nullptr);
    AddTaken(address);
}

void CEmailAddressListField::Restore(const char* text)
{
    if (!list_)
        list_ = std::make_unique<CEmailAddressList>();
    AddText(text);
    changed_ = true;
}

bool CEmailAddressListField::Remove(const char* text)
{
    // The header must be loaded first, or an address that stands only there would not be found.
    Parse();
    if (!text || !*text)
        return false;
    const int32_t index = FindInList(list_.get(), text);
    if (index >= 0)
        list_->TakeAt(index);
    changed_ = true;
    return index >= 0;
}

std::unique_ptr<CEmailAddress> CEmailAddressListField::Take(int32_t index)
{
    std::unique_ptr<CEmailAddress> taken = Parse()->TakeAt(index);
    if (taken)
        changed_ = true;
    return taken;
}

int32_t CEmailAddressListField::Clear()
{
    // Parsing first makes count include addresses not yet read from the header, so clearing those
    // sets the flag too.
    CEmailAddressList* list = Parse();
    // A list that had addresses is written empty from now on.
    const int32_t count = list->count;
    if (count > 0)
        changed_ = true;
    list->Clear();
    return count;
}
