#include "spam/checks/message_texts.h"

#include "message/email.h"
#include "message/html_text.h"

bool GetMessageTexts(CEmail& email, CHTMLText& html, CHTMLText& plain, int32_t& nesting)
{
    const bool multipart = email.HasParts(0) != 0;
    email.WriteHTMLDisplayText(html, 0, &nesting, nullptr);
    if (multipart || html.text.length == 0)
        email.WritePlainDisplayText(plain, 0, multipart ? nullptr : &nesting, nullptr);
    html.text.Trim();
    plain.text.Trim();
    return multipart;
}
