/*
 * Collects the contacts a format reads in a list created on the first add, and keeps the labels
 * gathered meanwhile until they are applied to a contact.
 */
#include "users/contacts/contact_format.h"

#include "users/contacts/contact_result.h"

int32_t CContactFormat::TakeContacts(ContactList& out)
{
    if (!contacts_)
        return kContactNotOpen;
    out = std::move(*contacts_);
    contacts_.reset();
    return kContactOk;
}

void CContactFormat::AddContact(std::unique_ptr<CContact>& contact)
{
    if (!contact)
        return;
    if (!contacts_)
        contacts_ = std::make_unique<ContactList>();
    contacts_->push_back(std::move(contact));
}

void CContactFormat::AddLabel(const std::string& itemGroup, const std::string& label, uint32_t flags)
{
    // The item goes in as the name and its label as the group, which is how ApplyLabels reads them
    // back.
    labels_.Add(itemGroup.c_str(), nullptr, label.c_str(), nullptr, flags, false);
}

void CContactFormat::ApplyLabels(CContact& contact) const
{
    for (size_t i = 0; i < labels_.Count(); i++) {
        const CContactField* label = labels_.At(i);
        contact.RenameGroup(label->name, label->group, label->flags);
    }
}
