// A signature or disclaimer text: a text template (plain body, HTML body,
// inline items) with the texts its presence in a message is checked by.
//
// A check text is a body as plain text, without its "<usercustom>" blocks,
// with the separator characters " \r\n\t./,>|+_-:;" trimmed from both ends
// and every run of them squeezed into one blank. The HTML check text falls
// back to the plain one when the HTML body is empty.
#pragma once

#include "mailcore/template/text_template.h"

#include <string>
#include <string_view>

class CUserRecord;

// The texts of the installation that fill a template's product fields.
struct SignatureIdentity {
    std::string product;
    std::string productUrl;
    std::string company;
};

class CSignatureTemplate : public CTextTemplate {
public:
    static constexpr const char* kSeparators = " \r\n\t./,>|+_-:;";

    CStr plainCheck;
    CStr htmlCheck;

    // Replaces placeholder (case-sensitive) by value, trimmed (an empty
    // value becomes one blank): in the plain body as it is; in the HTML body
    // written unchanged, as "&lt;name&gt;" and as "&amp;lt;name&amp;gt;",
    // the value HTML-escaped when escapeHtml is set. Nothing happens to an
    // empty body.
    void ReplacePlaceholder(const char* placeholder, const char* value, bool escapeHtml);
    // The bodies from plain and html, the product fields filled (and
    // "<domain>" when domain is given), then the check texts.
    void Prepare(const char* plain, const char* html, const SignatureIdentity& identity, const char* domain);
    // The template of a user whose "sigcustom" is on, from base: the user's
    // own texts in place of "<usercustomsig>", or in place of the bodies
    // (set as a text template's are, so that they begin on a line of their
    // own) when base has no such word and the user's text is not empty;
    // then the user placeholders, HTML-escaped in the HTML body. The inline
    // items are those of the HTML body taken.
    void BuildForUser(const CSignatureTemplate& base, const CUserRecord& user, const SignatureIdentity& identity,
                      const char* domain);

    // The text with its "<usercustom>" ... "</usercustom>" spans removed.
    static std::string WithoutUserCustom(std::string_view text);
    // The form texts are compared in: separators dropped, ASCII letters
    // lower-cased.
    static std::string ComparisonForm(std::string_view text);

private:
    // Fills the product fields of one body.
    void ReplaceProductFields(const SignatureIdentity& identity, const char* domain);
    void BuildCheckTexts();
};
