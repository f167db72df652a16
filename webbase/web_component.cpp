// A component of a page.
#include "webbase/web_component.h"

#include "webbase/component_links.h"
#include "webbase/http_interface.h"
#include "webbase/link_markup.h"
#include "webbase/web_handler.h"
#include "core/service/template.h"
#include "foundation/codecs/charset_str.h"
#include "foundation/text/markup_escape.h"
#include "net/http_request.h"
#include "net/http_web_session.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// A form field's value; null when it is absent.
const char* FormField(CHTTPRequest* request, const char* fieldName)
{
    return request->GetFormField(static_cast<int>(strlen(fieldName)), fieldName, 1);
}

// The direct URLs of a component of page (may be null) for request.
DirectURLBase DirectBase(const CWebHandler* page, CHTTPRequest* request)
{
    return DirectURLBase::ForRequest(page ? page->Server() : nullptr, request);
}

}  // namespace

CWebComponent::CWebComponent(const char* componentName, bool cache)
    : CHashDataItem(componentName ? componentName : "", nullptr), useCache(cache)
{
    // There is no template yet, so this sets each section position to -1.
    IndexSizeSections();
}

CWebComponent::~CWebComponent() = default;

int CWebComponent::DirectOutput(CWebSession*, CHTTPRequest*, CSendBuffer*)
{
    // The default writes nothing to the buffer and returns 1 whatever the request; a component
    // with direct output overrides it.
    return 1;
}

void CWebComponent::OnSessionEnd(CWebSession*) {}

void CWebComponent::SetTemplate(CTemplate* newTemplate)
{
    componentTemplate = newTemplate;
    // The stored positions are token indexes of one particular template, so they have to be looked
    // up again with each new one.
    IndexSizeSections();
}

// Does nothing until the template reports that it needs a reload. After Init the tokens may have
// moved, so the section positions are found anew; the old ones could point at other tokens.
void CWebComponent::RefreshTemplate()
{
    if (!componentTemplate || !componentTemplate->NeedsReload())
        return;
    componentTemplate->Init();
    IndexSizeSections();
}

// Finds where each size's section starts in the template, by its "TWK_COMP_SIZE_" marker. A
// section without a marker gets the index of the last token: in a template of 10 tokens that is 9.
// Without a template it is -1.
void CWebComponent::IndexSizeSections()
{
    const int32_t last = componentTemplate ? componentTemplate->GetTokenCount() - 1 : -1;
    for (int32_t section = 0; section < kSizeSectionCount; ++section) {
        sizeSections[section] = last;
        if (!componentTemplate)
            continue;
        const std::string token = std::string("TWK_COMP_SIZE_") + kSizeSectionNames[section];
        int32_t position = 0;
        if (componentTemplate->FindToken(static_cast<int32_t>(token.size()), token.c_str(), &position))
            sizeSections[section] = position;
    }
}

// A form addresses one component through its "acomp" field, compared without regard to case. A
// null request, or a missing or empty field, leaves the component inactive.
bool CWebComponent::IsActive(CHTTPRequest* request) const
{
    const char* addressed = request ? FormField(request, "acomp") : nullptr;
    return addressed && *addressed && strcasecmp(addressed, GetName()) == 0;
}

// Gathers the reasons to draw the component again. Nothing here clears dirty: it stays set over
// further requests until RenderWrapped has rendered successfully.
int CWebComponent::HandleRequestBase(CWebSession* session, CHTTPRequest* request)
{
    if (!request)
        return dirty;
    const char* marked = FormField(request, "dirty");
    // Any text that is not empty counts, even "0". The field is read whether or not this component
    // is the one addressed.
    if (marked && *marked)
        dirty = true;
    const char* action = FormField(request, "act");
    // The resize action is taken only by the addressed component. The action name ignores case,
    // while the "max", "min" and "med" parameters must match exactly; another parameter leaves the
    // size as it is.
    if (IsActive(request) && action && strcasecmp(action, "SZE") == 0) {
        static const struct {
            const char* parameter;
            Size size;
        } kSizes[] = {{"max", kMaximised}, {"min", kMinimised}, {"med", kMedium}};
        const char* parameter = FormField(request, "prm");
        for (const auto& known : kSizes) {
            if (parameter && strcmp(parameter, known.parameter) == 0) {
                // Asking for the size the component already has does not set dirty, so a cached
                // output stays usable.
                if (size != known.size)
                    dirty = true;
                size = known.size;
            }
        }
    }
    // Called for each request, also when the component is dirty already or not addressed. A zero
    // result does not take back a dirty mark set above.
    if (HandleRequest(session, request))
        dirty = true;
    return dirty;
}

// Opens the div that RenderWrapped closes, then defines two script functions named after the
// component: for "inbox" they are inbox() and inboxajax().
void CWebComponent::WriteBlockHeader(CStr& out) const
{
    out.AppendSz("<div id=\"cmp");
    AppendEscaped(out, GetName(), kEscapeHtmlAttribute);
    out.AppendSz("\">");
    // The name becomes a function name: anything but a plain identifier
    // would be script, so such a component gets no functions.
    if (!IsScriptIdentifier(GetName()))
        return;
    const char* prefix = page && page->Server() && page->Server()->pathPrefix.data ? page->Server()->pathPrefix.data : "";
    out.AppendSz("<script type=\"text/javascript\"><!--\r\n");
    out.AppendSz("function ");
    out.AppendSz(GetName());
    // Fills the page's frmcomps form and submits it. act, prm and acomp are the fields that
    // HandleRequestBase and IsActive read, so the names must change together on both sides.
    out.AppendSz("(sAct,sPrm){var f=document.frmcomps;f.act.value=sAct;f.prm.value=sPrm;f.acomp.value='");
    out.AppendSz(GetName());
    out.AppendSz("';f.submit();return false;}\r\n");
    out.AppendSz("function ");
    out.AppendSz(GetName());
    // The second function posts the same three fields in the background and ignores the answer, as
    // its state handler is empty.
    out.AppendSz("ajax(sAct,sPrm){var r=new XMLHttpRequest();r.open('POST','");
    AppendEscaped(out, prefix, kEscapeScriptString);
    // The session goes by its cookie, never in the address.
    out.AppendSz("/?ajax=true',true);"
                 "r.setRequestHeader('Content-Type','application/x-www-form-urlencoded');"
                 "r.onreadystatechange=function(){};r.send('acomp=");
    out.AppendSz(GetName());
    // Action and parameter may hold any text and are encoded for the form body. The component's
    // name needs no encoding, having passed the identifier check.
    out.AppendSz("&act='+encodeURIComponent(sAct)+'&prm='+encodeURIComponent(sPrm));return false;}\r\n");
    out.AppendSz("-->\r\n</script>\r\n");
}

// Writes the component inside its div. The header is written anew each time and is not part of the
// cache, which holds only what Render produced.
int CWebComponent::RenderWrapped(CWebSession* session, CHTTPRequest* request, CStr& out)
{
    WriteBlockHeader(out);
    int result = 1;
    if (useCache) {
        // An empty cache counts as not rendered, so a component whose output is empty is rendered
        // each time.
        if (dirty || cachedOutput.length == 0) {
            cachedOutput.Set(0, "");
            result = Render(session, request, cachedOutput);
            // A failed render may have left partial output, which is dropped so that it is not
            // served later. dirty keeps its value, and the div opened above still has to be
            // closed.
            if (!result) {
                cachedOutput.Set(0, "");
                out.AppendSz("</div>");
                return 0;
            }
            dirty = false;
        }
        out.Append(cachedOutput.length, cachedOutput.data);
    } else {
        // Without the cache Render writes straight into the page, so what it wrote before a
        // failure stays there. Only a success clears dirty.
        result = Render(session, request, out);
        if (result)
            dirty = false;
    }
    out.AppendSz("</div>");
    return result;
}

void CWebComponent::WriteSizeBar(CStr& out, int32_t buttons) const
{
    // The link helper is built for each call from the name and the present size, so markup written
    // after a resize already follows the new size.
    CComponentLinks(GetName(), size).WriteSizeBar(out, buttons);
}

void CWebComponent::WriteActionImage(std::string_view image, std::string_view title, std::string_view action,
                                     std::string_view parameter, CStr& out, int32_t tabIndex) const
{
    CComponentLinks(GetName(), size).WriteActionImage(image, title, action, parameter, out, tabIndex);
}

void CWebComponent::WriteActionLink(std::string_view text, std::string_view action, std::string_view parameter,
                                    CStr& out, std::string_view title, std::string_view cssClass,
                                    bool nonBreaking) const
{
    CComponentLinks(GetName(), size).WriteActionLink(text, action, parameter, out, title, cssClass, nonBreaking);
}

int CWebComponent::ExpandButton(int32_t tokenIndex, const CTemplate* buttonPage, CStr& out) const
{
    return CComponentLinks(GetName(), size).ExpandButton(tokenIndex, buttonPage, out);
}

void CWebComponent::WriteBatchNavigation(int64_t first, int64_t count, int64_t total, bool hasMore,
                                         const CSZList* options, CStr& out) const
{
    CComponentLinks(GetName(), size).WriteBatchNavigation(first, count, total, hasMore, options, out);
}

void CWebComponent::WriteDirectURL(CWebSession* session, CHTTPRequest* request, std::string_view action,
                                   std::string_view parameter, CStr& out, bool escaped) const
{
    // The address is built from the page's server and the request; page may be null, and then
    // DirectBase passes a null server on.
    AppendDirectURL(DirectBase(page, request), GetName(), action, parameter, escaped, out);
}

void CWebComponent::WriteDirectLink(CWebSession* session, CHTTPRequest* request, std::string_view text,
                                    std::string_view action, std::string_view parameter, CStr& out,
                                    std::string_view title, std::string_view target) const
{
    CCharsetStr pageTitle;
    pageTitle.Set(static_cast<int32_t>(title.size()), title.data());
    // Only the title goes through the conversion to the page's charset; the link text is passed on
    // as given. CharsetName must not return null, since its first character is read; an empty name
    // is turned into a null argument.
    pageTitle.ConvertTo(page && *page->CharsetName() ? page->CharsetName() : nullptr);
    AppendDirectLink(DirectBase(page, request), GetName(), action, parameter, text, pageTitle.View(), target,
                     out);
}

void CWebComponent::WriteDirectImage(CWebSession* session, CHTTPRequest* request, std::string_view title,
                                     std::string_view action, std::string_view id, std::string_view parameter,
                                     CStr& out, bool maxSize, bool linked) const
{
    // The one id serves as both the id and the name of the image.
    const DirectImageMarkup markup{.id = id,
                                   .name = id,
                                   .title = title,
                                   .anchorTitle = true,
                                   .maxSize = maxSize,
                                   .linked = linked,
                                   .border = true};
    AppendDirectImage(DirectBase(page, request), GetName(), action, parameter, markup, out);
}
