// A text that generated mails carry: a plain body, an HTML body (the inside
// of the document's body element) and the inline items (images) the HTML
// refers to by content id.
#pragma once

#include "foundation/text/binstr.h"
#include "core/service/template_inline_data.h"

#include <cstdint>

class CMimePart;

class CTextTemplate {
public:
    CStr plainText;
    CStr htmlText;
    CTemplateItemList items;

    CTextTemplate() = default;
    CTextTemplate(const CTextTemplate&) = delete;
    CTextTemplate& operator=(const CTextTemplate&) = delete;
    virtual ~CTextTemplate() = default;

    // The number of inline items the template answers with.
    virtual int32_t GetItemCount() const;
    // Item index of those, or null out of range.
    virtual const CTemplateInlineItem* GetItem(int32_t index) const;
    // The list the items are answered from.
    virtual const CTemplateItemList& GetItems() const;

    // Sets both bodies from text and/or html (null or empty: absent) and
    // replaces the items:
    // - text: plain = CR LF CR LF, text, and CR LF unless it ends in LF; the
    //   HTML body is html with its inline data block cut into the items
    //   (kept encoded), or without html "\r\n<br>" + text as HTML + "\r\n<br>";
    // - html alone: its inline block is cut off as above and plain = CR LF
    //   + the HTML as plain text;
    // - neither: both bodies empty.
    // An HTML body holding "<body...>" (else "<html...>", any case) keeps
    // only what lies between that tag and "</body" ("</html"), framed by
    // "\r\n<br>". The plain body gets a blank before every line break. Both
    // bodies are then converted from ISO-8859-1 to the charset index given;
    // an index outside the charset table (responders pass 74) keeps them.
    void SetText(const char* text, const char* html, int32_t charset);

    // Adds each item whose name has an extension (after its last '.', cut
    // at '#', 1 to 7 characters) of a known media type to part as a base64
    // part with the name as its content id; part becomes a related
    // multipart (a single part moves into its first child). The number of
    // parts added.
    int32_t AttachItems(CMimePart& part) const;
};
