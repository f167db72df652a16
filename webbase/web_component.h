// A component of a page: a named part of it (a folder list, a message list,
// an archive result list) that keeps its state in a web session, handles
// the actions posted to it, renders itself inside its own block of the page
// (from memory while nothing changed, when it caches), is shown minimised,
// at medium size or maximised, and may answer "direct" requests on its own.
#pragma once

#include "foundation/containers/named_list.h"
#include "foundation/text/binstr.h"

#include <cstdint>
#include <string_view>

class CHTTPRequest;
class CSendBuffer;
class CSZList;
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

    // The links the component writes into its output, as component_links.h
    // says (CComponentLinks): the action links call the component's script
    // function, ExpandButton leaves out a button of the size it is shown at.
    void WriteSizeBar(CStr& out, int32_t buttons) const;
    void WriteActionImage(std::string_view image, std::string_view title, std::string_view action,
                          std::string_view parameter, CStr& out, int32_t tabIndex) const;
    void WriteActionLink(std::string_view text, std::string_view action, std::string_view parameter, CStr& out,
                         std::string_view title = {}, std::string_view cssClass = {}, bool nonBreaking = false) const;
    int ExpandButton(int32_t tokenIndex, const CTemplate* page, CStr& out) const;
    void WriteBatchNavigation(int64_t first, int64_t count, int64_t total, bool hasMore, const CSZList* options,
                              CStr& out) const;
    // The component's direct URL for request in session (either may be
    // null): AppendDirectURL (link_markup.h) over the page's path prefix,
    // the request path and the session's cookie text, with the component's
    // name as "acomp".
    void WriteDirectURL(CWebSession* session, CHTTPRequest* request, std::string_view action,
                        std::string_view parameter, CStr& out, bool escaped) const;
    // AppendDirectLink to that URL, the title converted to the page's
    // charset.
    void WriteDirectLink(CWebSession* session, CHTTPRequest* request, std::string_view text, std::string_view action,
                         std::string_view parameter, CStr& out, std::string_view title = {},
                         std::string_view target = {}) const;
    // AppendDirectImage to that URL: the anchor with id, name (both id) and
    // title, the image with border=0.
    void WriteDirectImage(CWebSession* session, CHTTPRequest* request, std::string_view title,
                          std::string_view action, std::string_view id, std::string_view parameter, CStr& out,
                          bool maxSize, bool linked) const;

    bool dirty = false;    // the cached output must be rebuilt
    bool useCache;         // keep the rendered output between requests
    CStr cachedOutput;     // the last rendered output
    int32_t size = kMaximised;
    CWebHandler* page = nullptr;  // the page that made it; not owned

private:
    // Writes the block's opening div and its script.
    void WriteBlockHeader(CStr& out) const;
    void IndexSizeSections();

    CTemplate* componentTemplate = nullptr;  // not owned
    int32_t sizeSections[kSizeSectionCount];
};
