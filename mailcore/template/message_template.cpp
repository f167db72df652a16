/*
 * Answers the item queries from a single list picked in GetItems, so the count and the index check
 * agree whether the items are borrowed or owned.
 */
#include "mailcore/template/message_template.h"

int32_t CMessageTemplate::GetItemCount() const
{
    return static_cast<int32_t>(GetItems().size());
}

const CTemplateInlineItem* CMessageTemplate::GetItem(int32_t index) const
{
    const CTemplateItemList& list = GetItems();
    if (index < 0 || index >= static_cast<int32_t>(list.size()))
        return nullptr;
    return list[index].get();
}

const CTemplateItemList& CMessageTemplate::GetItems() const
{
    return borrowed_ ? *borrowed_ : items;
}

void CMessageTemplate::CopyFrom(const CMessageTemplate& source)
{
    if (&source == this)
        return;
    if (source.subject.length > 0)
        subject.Set(source.subject.length, source.subject.data);
    if (source.plainText.length == 0 && source.htmlText.length == 0)
        return;
    plainText.Set(source.plainText.length, source.plainText.data);
    htmlText.Set(source.htmlText.length, source.htmlText.data);
    // Asking source through GetItems settles a chain at once: a copy of a copy points at the list
    // of the first owner.
    borrowed_ = &source.GetItems();
}
