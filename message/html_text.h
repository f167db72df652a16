// A document text that knows whether it is HTML and which charset its meta
// element declares, with the inline data (images and the like) that came
// with it.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <vector>

// Bits of CHTMLText::flags.
enum HtmlTextFlag : uint32_t {
    kHtmlTextIsHtml = 1,
    kHtmlTextCharsetDeclared = 2,  // a meta element declared the charset
};

class CHTMLText {
public:
    struct InlineData {
        CStr name;
        CStr data;
    };

    CStr text;
    CStr charset;          // the declared charset; empty until looked up or when none
    uint32_t flags = 0;    // HtmlTextFlag
    std::unique_ptr<std::vector<InlineData>> inlineData;  // null until the first item

    CHTMLText() = default;
    CHTMLText(const CHTMLText&) = delete;
    CHTMLText& operator=(const CHTMLText&) = delete;

    // Takes over source's text (source is left empty) and sets or clears the
    // HTML flag; the charset is looked up again.
    void SetText(bool isHTML, CStr& source);
    // Appends an item named name that adopts the malloc'd buffer *data of
    // length bytes; *data is cleared.
    void AddInlineData(const char* name, int32_t length, char** data);
    // The charset a meta element in the document's head declares, looked up
    // once: an http-equiv "Content-Type" element whose content starts
    // "text/html" and names "charset=", or a meta element with a charset
    // attribute; the head must close within the first 32,768 bytes. When
    // none is declared and useDefault is set, "iso-8859-1" is stored and
    // returned. Never null.
    const char* GetCharset(bool useDefault);
    // Nothing unless the text is HTML; otherwise clears the HTML flag, turns
    // UTF-8 text into 8-bit (ConvertFromUTF8 with the declared charset) and
    // runs HTMLToText. Returns 0.
    int ToPlainText(int options);
    // Sets the HTML flag and runs TextToHTML.
    void ToHTML(int options);
    // Makes the text safe to show in a browser: NeutraliseHTML with flags
    // (kSafeRemoteImages, kSafeLinks, kSafeEventHandlers, kSafeScripts of
    // message/html_neutraliser.h). When anything changed the result
    // replaces the text and the HTML flag is set; otherwise (an empty text
    // too) nothing changes. Returns 0.
    int MakeSafe(int flags);

private:
    void FindDeclaredCharset();

    bool charsetLookedUp_ = false;
};
