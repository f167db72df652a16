// A text template with a subject, for generated messages; it can borrow the
// inline items of the template it was copied from instead of copying them.
#pragma once

#include "foundation/text/binstr.h"
#include "mailcore/template/text_template.h"

#include <cstdint>

class CMessageTemplate : public CTextTemplate {
public:
    CStr subject;  // may hold placeholders

    // While borrowing (after CopyFrom of a source with a body) the items
    // are the source's; otherwise the template's own.
    int32_t GetItemCount() const override;
    const CTemplateInlineItem* GetItem(int32_t index) const override;
    const CTemplateItemList& GetItems() const override;

    // Copies source's subject when it is set. When source has a plain or an
    // HTML text, both texts are copied and source's items (its GetItems)
    // are borrowed: source must outlive this template's use of them. A
    // source with neither text leaves bodies and items unchanged.
    void CopyFrom(const CMessageTemplate& source);

private:
    const CTemplateItemList* borrowed_ = nullptr;  // not owned
};
