// The display text of a message: the one text part that shows it.
#include "message/html_markup.h"
#include "message/html_text.h"
#include "message/mime_message.h"
#include "message/mime_result.h"

#include <cstring>

namespace {

// Picks one text part of a message, decodes it into a CHTMLText page and, on request, adds inline
// images from the parts below the starting one. WriteDisplayText drives it: FindDisplayText walks
// the part tree depth first and hands the chosen part to WriteDisplayPart, then AddInlineImages
// makes a separate walk. The flags decide both which text type is preferred and whether its format
// is converted. WriteDisplayPart always returns kMimeOk, so the first part written ends the
// search, even when its text is empty.
constexpr int32_t kDisplayPiece = 131072;
constexpr int32_t kMaxDisplayDepth = 6;
constexpr int32_t kMaxDisplayBytes = 10485760;

}  // namespace

int CMimePart::WriteDisplayPart(CHTMLText& html, bool asHTML, int flags, CStr* charset)
{
    CStr text;
    ReadDecodedPieces(kDisplayPiece, [&](const CStr& decoded) {
        text.AppendRaw(decoded.length, decoded.data);
        return text.length < kMaxDisplayBytes;
    });
    html.SetText(asHTML, text);
    // Plain text becomes HTML only when HTML is preferred, kDisplayAsHTML is set and the text does
    // not already look like HTML. HTML becomes plain text only when both flags are off, so an HTML
    // fallback in a plain search with kDisplayAsHTML stays HTML.
    if (!asHTML && (flags & kDisplayHTMLFirst) && (flags & kDisplayAsHTML)) {
        int looks = 0;
        if (!LooksLikeHTML(html.text, &looks))
            html.ToHTML(0);
    } else if (asHTML && !(flags & (kDisplayHTMLFirst | kDisplayAsHTML))) {
        html.ToPlainText(0);
    }
    html.GetCharset(false);
    const char* own = contentType.GetCharset();
    if (own && !(html.flags & kHtmlTextCharsetDeclared))
        html.charset.Set(static_cast<int32_t>(std::strlen(own)), own);
    if (charset && html.charset.data)
        charset->Set(html.charset.length, html.charset.data);
    return kMimeOk;
}

int CMimePart::FindDisplayText(CHTMLText& html, int flags, int32_t depth, int32_t* counter, CStr* charset)
{
    if (depth >= kMaxDisplayDepth || html.text.length >= kMaxDisplayBytes)
        return kMimeNoDisplayText;
    const bool htmlFirst = (flags & kDisplayHTMLFirst) != 0;
    auto preferred = [&](CMimePart* part) { return htmlFirst ? part->IsHTML() : part->IsTextPlain(); };
    auto second = [&](CMimePart* part) { return htmlFirst ? part->IsTextPlain() : part->IsHTML(); };
    if (!HasParts(kPartsEmbedded)) {
        if (preferred(this))
            return WriteDisplayPart(html, htmlFirst, flags, charset);
        if (second(this))
            return WriteDisplayPart(html, !htmlFirst, flags, charset);
        return kMimeNoDisplayText;
    }
    if (IsAlternative() || ((flags & kDisplayRelated) && contentType.IsRelated())) {
        CMimePart* fallback = nullptr;
        for (CMimePart* child = GetFirstPart(0); child; child = GetNextPart(child, 0)) {
            if (preferred(child))
                return child->WriteDisplayPart(html, htmlFirst, flags, charset);
            // The first second-choice child waits until the loop ends: with HTML preferred, a
            // plain child followed by an HTML child gives the HTML. A nested alternative is
            // searched in its turn, so plain text found there wins over an HTML sibling that comes
            // after it.
            if (!fallback && second(child))
                fallback = child;
            if (child->IsAlternative() || ((flags & kDisplayRelated) && child->contentType.IsRelated())) {
                if (counter)
                    ++*counter;
                if (child->FindDisplayText(html, flags, depth + 1, counter, charset) == kMimeOk)
                    return kMimeOk;
            }
        }
        return fallback ? fallback->WriteDisplayPart(html, !htmlFirst, flags, charset) : kMimeNoDisplayText;
    }
    for (CMimePart* child = GetFirstPart(kPartsEmbedded); child; child = GetNextPart(child, kPartsEmbedded))
        if (child->FindDisplayText(html, flags, depth + 1, counter, charset) == kMimeOk)
            return kMimeOk;
    return kMimeNoDisplayText;
}

void CMimePart::AddInlineImages(CHTMLText& html)
{
    for (CMimePart* child = GetFirstPart(0); child; child = GetNextPart(child, 0)) {
        CMimePart* part = child;
        const char* id = part->GetContentId();
        if (part->IsAttachment(kAttachImages) && id && *id) {
            CStr name(id);
            name.Trim();
            if (name.length > 0 && name.data[0] == '<')
                name.Mid(1, name.length - 1);
            if (name.LastChar() == '>')
                name.data[--name.length] = 0;
            std::unique_ptr<CStr> data = part->GetDecodedContent();
            if (data && data->data) {
                // The buffer is detached from the CStr before its address goes to AddInlineData,
                // so the CStr no longer refers to these bytes when it is destroyed.
                char* bytes = data->data;
                const int32_t length = data->length;
                data->data = nullptr;
                data->length = data->capacity = 0;
                html.AddInlineData(name.data, length, &bytes);
            }
        }
        child->AddInlineImages(html);
    }
}

int CMimePart::WriteDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset)
{
    const int written = FindDisplayText(html, flags, 0, counter, charset);
    // With inline images the search result is dropped, so a message with pictures but no text part
    // still gives kMimeOk.
    if (!(flags & kDisplayInlineImages))
        return written;
    AddInlineImages(html);
    return kMimeOk;
}

int CMimePart::WritePlainDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset)
{
    return WriteDisplayText(html, flags & ~(kDisplayHTMLFirst | kDisplayInlineImages), counter, charset);
}

int CMimePart::WriteHTMLDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset)
{
    return WriteDisplayText(html, flags | kDisplayHTMLFirst, counter, charset);
}
