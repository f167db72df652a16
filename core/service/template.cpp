#include "core/service/template.h"

#include "foundation/text/binstr_take.h"
#include "foundation/containers/sz_list.h"

#include <cstdlib>
#include <cstring>
#include <string>

CTemplateInlineItem::CTemplateInlineItem(const char* name, std::unique_ptr<CStr> content)
    : cid(CopyOrNull(name)), data(std::move(content))
{
}

CSZList* CTemplate::ParseOptions(const char* tokenText)
{
    if (!tokenText)
        return nullptr;
    const char* start = std::strchr(tokenText, '[');
    if (!start)
        return nullptr;
    ++start;
    const char* end = std::strstr(start, "?>");
    if (!end)
        end = start + std::strlen(start);

    CSZList* options = new CSZList(4);
    std::string part;
    bool quoted = false;
    auto endPart = [&] {
        if (!part.empty())
            options->AddCopy(part.c_str());
        part.clear();
    };
    for (const char* p = start; p < end; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && (*p == ',' || *p == ']'))
            endPart();
        else
            part.push_back(*p);
    }
    endPart();
    return options;
}

void CTemplate::AddInlineItem(const char* name, CStr** content)
{
    if (!content)
        return;
    std::unique_ptr<CStr> taken(*content);
    *content = nullptr;
    if (!name || !taken)
        return;
    inlineItems_.push_back(std::make_unique<CTemplateInlineItem>(name, std::move(taken)));
}

const CTemplateInlineItem* CTemplate::InlineItem(int32_t index) const
{
    if (index < 0 || index >= InlineItemCount())
        return nullptr;
    return inlineItems_[index].get();
}
