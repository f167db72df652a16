// The page side of template rendering that the service layer works with: a
// template hands its token handlers the options of a token and collects the
// inline items (images drawn for the page) that its output carries along.
// The web layer's template engine builds the rest of the template on this.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSZList;

// One file that travels inside a rendered page: its content id and bytes.
struct CTemplateInlineItem {
    CStr cid;
    std::unique_ptr<CStr> data;

    // Copies name and takes ownership of content.
    CTemplateInlineItem(const char* name, std::unique_ptr<CStr> content);
    CTemplateInlineItem(const CTemplateInlineItem&) = delete;
    CTemplateInlineItem& operator=(const CTemplateInlineItem&) = delete;
};

class CTemplate {
public:
    CTemplate() = default;
    CTemplate(const CTemplate&) = delete;
    CTemplate& operator=(const CTemplate&) = delete;
    virtual ~CTemplate() = default;

    // The options of a token: the text after its first "[" (cut at "?>"),
    // split at "," and "]"; double quotes group a part and are removed, and
    // empty parts are dropped. A new list the caller owns, or null when the
    // token has no "[" (or no token is given).
    static CSZList* ParseOptions(const char* tokenText);

    // Appends a copy of name with *content, which the template takes over;
    // *content becomes null. A null name or content adds nothing (a content
    // given is still taken and freed).
    void AddInlineItem(const char* name, CStr** content);

    int32_t InlineItemCount() const { return static_cast<int32_t>(inlineItems_.size()); }
    const CTemplateInlineItem* InlineItem(int32_t index) const;
    void ClearInlineItems() { inlineItems_.clear(); }

private:
    std::vector<std::unique_ptr<CTemplateInlineItem>> inlineItems_;
};

// An object that expands the template tokens it knows.
class CTemplateTokenHandler {
public:
    virtual ~CTemplateTokenHandler() = default;

    // Appends the expansion of token to out and answers 1 when the token is
    // this handler's own; 0 (nothing appended) otherwise. page is the
    // template being rendered and pageId a number that tells its renderings
    // apart.
    virtual int ExpandTag(CTemplate* page, int32_t pageId, const char* token, CStr* out)
    {
        (void)page;
        (void)pageId;
        (void)token;
        (void)out;
        return 0;
    }
};
