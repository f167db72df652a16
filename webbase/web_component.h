// A component of a page: a named part of it (a folder list, a message list,
// an archive result list) that keeps its state in a web session, handles
// the actions posted to it, renders itself inside its own block of the page
// (from memory while nothing changed, when it caches), is shown minimised,
// at medium size or maximised, and may answer "direct" requests on its own.
#pragma once

#include "foundation/containers/named_list.h"
#include "foundation/text/binstr.h"

#include <cstdint>

class CHTTPRequest;
class CSendBuffer;
class CTemplate;
class CWebHandler;
class CWebSession;

class CWebComponent : public CHashDataItem {
public:
    // What the component shows of itself.
    enum Size : int32_t { kMinimised = 0, kMedium = 1, kMaximised = 2 };
    // The sections of the component's template that belong to one size:
    // the tokens "TWK_COMP_SIZE_" + kSizeSectionNames[i].
    enum SizeSection : int32_t { kMinStart, kMedStart, kMaxStart, kMinEnd, kMedEnd, kMaxEnd, kSizeSectionCount };
    static constexpr const char* kSizeSectionNames[kSizeSectionCount] = {"MINSTART", "MEDSTART", "MAXSTART",
                                                                         "MINEND",   "MEDEND",   "MAXEND"};

    // name is the component's id, the value of the form field "acomp" that
    // addresses it; with useCache the rendered output is kept between
    // requests. Maximised, not dirty, no template, an empty cache.
    CWebComponent(const char* name, bool useCache);
    CWebComponent(const CWebComponent&) = delete;
    CWebComponent& operator=(const CWebComponent&) = delete;
    ~CWebComponent() override;

    virtual const char* GetName() const { return name ? name : ""; }
    // Answers a "type=direct" request addressed to the component (an image,
    // a download) by writing a whole response to out; whether it wrote one.
    // Here 1 without output.
    virtual int DirectOutput(CWebSession* session, CHTTPRequest* request, CSendBuffer* out);
    // The session the component lives in ends; the component is deleted
    // after. Nothing here.
    virtual void OnSessionEnd(CWebSession* session);
    // Applies what the request asks of the component; 1 when what it shows
    // changed.
    virtual int HandleRequest(CWebSession* session, CHTTPRequest* request) = 0;
    // Appends the component's content (without its block) to out; 1 on
    // success.
    virtual int Render(CWebSession* session, CHTTPRequest* request, CStr& out) = 0;

    // Remembers the template (not owned; null for none) and indexes its
    // size sections.
    void SetTemplate(CTemplate* page);
    CTemplate* Template() const { return componentTemplate; }
    // Re-reads the template when it changed on disk and indexes it again;
    // nothing without a template.
    void RefreshTemplate();
    // The index of a size section's token in the template; the last token's
    // index when the template has none of that name, -1 without a template.
    int32_t SizeSectionIndex(SizeSection section) const { return sizeSections[section]; }
    // Whether the request's form field "acomp" names this component (without
    // regard to case).
    bool IsActive(CHTTPRequest* request) const;

    // Lets the component handle request: a non-empty form field "dirty"
    // marks it dirty; "act=SZE" addressed to it (IsActive) sets its size from
    // "prm" ("min", "med", "max"), a change marking it dirty; then
    // HandleRequest. Answers whether it is dirty (without a request: whether
    // it was).
    int HandleRequestBase(CWebSession* session, CHTTPRequest* request);
    // Appends the component's block to out: a div "cmp<name>" with the
    // script of the component's action functions (only for a name that is a
    // plain script identifier), its output (from the cache when it caches
    // and is neither dirty nor empty, else Render) and "</div>". Answers the
    // Render result (1 for output from the cache).
    int RenderWrapped(CWebSession* session, CHTTPRequest* request, CStr& out);

    bool dirty = false;    // the cached output must be rebuilt
    bool useCache;         // keep the rendered output between requests
    CStr cachedOutput;     // the last rendered output
    int32_t size = kMaximised;
    CWebHandler* page = nullptr;  // the page that made it; not owned

private:
    // Writes the block's opening div and its script.
    void WriteBlockHeader(CWebSession* session, CStr& out) const;
    void IndexSizeSections();

    CTemplate* componentTemplate = nullptr;  // not owned
    int32_t sizeSections[kSizeSectionCount];
};
