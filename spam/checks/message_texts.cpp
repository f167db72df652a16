/*
 * Produces the display texts for the checks by running the message's HTML and plain writers.
 * GetContentTexts handles messages led by an HTML attachment itself and leaves the others to
 * GetMessageTexts.
 */
#include "spam/checks/message_texts.h"

#include "message/email.h"
#include "message/html_text.h"

bool GetMessageTexts(CEmail& email, CHTMLText& html, CHTMLText& plain, int32_t& nesting)
{
    const bool multipart = email.HasParts(0) != 0;
    email.WriteHTMLDisplayText(html, 0, &nesting, nullptr);
    // A multipart message gets its plain text even beside HTML; its plain writer receives no
    // counter, so nesting keeps the HTML writer's count.
    if (multipart || html.text.length == 0)
        email.WritePlainDisplayText(plain, 0, multipart ? nullptr : &nesting, nullptr);
    html.text.Trim();
    plain.text.Trim();
    return multipart;
}

bool GetContentTexts(CEmail& email, CStr& html, CStr& plain, int32_t& nesting)
{
    CMimeMessage* first = email.HasParts(0) ? email.FindFirstAttachment(0) : nullptr;
    if (first && first->contentType.IsHTML()) {
        CHTMLText page;
        email.WriteHTMLDisplayText(page, 0, &nesting, nullptr);
        // Must come before the Append below, which adds the part's own text behind the page.
        html.MoveFrom(page.text);
        if (first->GetSize() < kMessageTextPartLimit) {
            CHTMLText own;
            first->WriteDisplayText(own, 0, nullptr, nullptr);
            html.Append(own.text.length, own.text.data);
        }
        return true;
    }
    CHTMLText htmlPage;
    CHTMLText plainPage;
    const bool multipart = GetMessageTexts(email, htmlPage, plainPage, nesting);
    html.MoveFrom(htmlPage.text);
    plain.MoveFrom(plainPage.text);
    return multipart;
}
