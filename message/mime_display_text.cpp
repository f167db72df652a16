// The display text of a message: the one text part that shows it.
#include "message/mime_display_text.h"

#include "message/html_markup.h"
#include "message/html_text.h"
#include "message/mime_message.h"
#include "message/mime_result.h"

#include <cstring>

namespace {

// Runs the search for a message's display text as a short-lived object, so that the page, flags,
// counter and charset target are members shared by the recursion. A CMimePart entry method builds
// the object and calls WriteFrom; Find chooses a part and WritePart decodes it into the page. Only
// after that does AddInlineImages walk the tree again, when the flags ask for it. The object holds
// references and pointers to what the caller passed, so these must outlive it.
constexpr int32_t kDisplayPiece = 131072;
constexpr int32_t kMaxDisplayDepth = 6;
constexpr int32_t kMaxDisplayBytes = 10485760;

}  // namespace

CMimeDisplayText::CMimeDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset)
    : html_(html), flags_(flags), counter_(counter), charset_(charset)
{
}

int CMimeDisplayText::WriteFrom(CMimePart& top)
{
    const int written = Find(top, 0);
    if (!(flags_ & kDisplayInlineImages))
        return written;
    AddInlineImages(top);
    return kMimeOk;
}

int CMimeDisplayText::WritePart(CMimePart& part, bool asHTML)
{
    CHTMLText& html = html_;
    const int flags = flags_;
    CStr text;
    part.ReadDecodedPieces(kDisplayPiece, [&](const CStr& decoded) {
        text.AppendRaw(decoded.length, decoded.data);
        // False once text reaches 10485760 bytes. The piece that crosses the limit has already
        // been appended whole, so text can end up longer than that.
        return text.length < kMaxDisplayBytes;
    });
    html.SetText(asHTML, text);
    if (!asHTML && (flags & kDisplayHTMLFirst) && (flags & kDisplayAsHTML)) {
        int looks = 0;
        if (!LooksLikeHTML(html.text, &looks))
            html.ToHTML(0);
    } else if (asHTML && !(flags & (kDisplayHTMLFirst | kDisplayAsHTML))) {
        html.ToPlainText(0);
    }
    html.GetCharset(false);
    const char* own = part.contentType.GetCharset();
    // The part's charset parameter replaces the page's charset unless the page is flagged as
    // declaring its own.
    if (own && !(html.flags & kHtmlTextCharsetDeclared))
        html.charset.Set(static_cast<int32_t>(std::strlen(own)), own);
    if (charset_ && html.charset.data)
        charset_->Set(html.charset.length, html.charset.data);
    return kMimeOk;
}

int CMimeDisplayText::Find(CMimePart& part, int32_t depth)
{
    // Depth starts at 0, so levels 0 to 5 are examined. An alternative at depth 5 can still yield
    // a text child, since that child is written without another call, but containers nested in it
    // are refused.
    if (depth >= kMaxDisplayDepth || html_.text.length >= kMaxDisplayBytes)
        return kMimeNoDisplayText;
    const bool htmlFirst = (flags_ & kDisplayHTMLFirst) != 0;
    auto preferred = [&](CMimePart* each) { return htmlFirst ? each->contentType.IsHTML() : each->contentType.IsTextPlain(); };
    auto second = [&](CMimePart* each) { return htmlFirst ? each->contentType.IsTextPlain() : each->contentType.IsHTML(); };
    if (!part.HasParts(kPartsEmbedded)) {
        if (preferred(&part))
            return WritePart(part, htmlFirst);
        if (second(&part))
            return WritePart(part, !htmlFirst);
        return kMimeNoDisplayText;
    }
    if (part.contentType.IsAlternative() || ((flags_ & kDisplayRelated) && part.contentType.IsRelated())) {
        CMimePart* fallback = nullptr;
        for (CMimePart* child = part.GetFirstPart(0); child; child = part.GetNextPart(child, 0)) {
            if (preferred(child))
                return WritePart(*child, htmlFirst);
            if (!fallback && second(child))
                fallback = child;
            if (child->contentType.IsAlternative() || ((flags_ & kDisplayRelated) && child->contentType.IsRelated())) {
                // Counted before the descent, so a nested alternative that yields no text counts
                // too.
                if (counter_)
                    ++*counter_;
                if (Find(*child, depth + 1) == kMimeOk)
                    return kMimeOk;
            }
        }
        return fallback ? WritePart(*fallback, !htmlFirst) : kMimeNoDisplayText;
    }
    // Other containers, including a related one without kDisplayRelated, take the first child in
    // order that gives any text, even a second-choice one ahead of a preferred sibling.
    for (CMimePart* child = part.GetFirstPart(kPartsEmbedded); child;
         child = part.GetNextPart(child, kPartsEmbedded))
        if (Find(*child, depth + 1) == kMimeOk)
            return kMimeOk;
    return kMimeNoDisplayText;
}

void CMimeDisplayText::AddInlineImages(CMimePart& parent)
{
    CHTMLText& html = html_;
    for (CMimePart* child = parent.GetFirstPart(0); child; child = parent.GetNextPart(child, 0)) {
        CMimePart* part = child;
        const char* id = part->GetContentId();
        if (part->IsAttachment(kAttachImages) && id && *id) {
            CStr name(id);
            name.Trim();
            // For "<pic@a>", 7 characters long, Mid(1, 6) leaves "pic@a>" and the next step cuts
            // the closing bracket, giving "pic@a".
            if (name.length > 0 && name.data[0] == '<')
                name.Mid(1, name.length - 1);
            if (name.LastChar() == '>')
                name.data[--name.length] = 0;
            std::unique_ptr<CStr> data = part->GetDecodedContent();
            if (data && data->data) {
                char* bytes = data->data;
                const int32_t length = data->length;
                data->data = nullptr;
                data->length = data->capacity = 0;
                html.AddInlineData(name.data, length, &bytes);
            }
        }
        AddInlineImages(*child);
    }
}

int CMimePart::WriteDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset)
{
    return CMimeDisplayText(html, flags, counter, charset).WriteFrom(*this);
}

int CMimePart::WritePlainDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset)
{
    // Clearing kDisplayInlineImages lets the search result through, so the caller learns when no
    // text was found.
    return WriteDisplayText(html, flags & ~(kDisplayHTMLFirst | kDisplayInlineImages), counter, charset);
}

int CMimePart::WriteHTMLDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset)
{
    // With kDisplayHTMLFirst set, an HTML part is never reduced to plain text, whatever the other
    // flags are.
    return WriteDisplayText(html, flags | kDisplayHTMLFirst, counter, charset);
}
