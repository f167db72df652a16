// Signature texts and their check texts.
#include "mailcore/signature/signature_template.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/string_replace.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_or_empty.h"
#include "message/html_to_text.h"
#include "users/user_record.h"

#include <cstring>

namespace {

// Separators trimmed from both ends, every run squeezed to one blank.
std::string Squeezed(std::string_view text)
{
    std::string out;
    // A run of separators is only remembered here and written as one blank once another character
    // follows, so a trailing run never reaches the output: "--Hi, Bob." becomes "Hi Bob".
    bool pending = false;
    for (const char c : text) {
        // strchr also finds the NUL that ends its list, so the extra test of c keeps a NUL byte
        // from counting as a separator; it is copied like an ordinary character.
        if (std::strchr(CSignatureTemplate::kSeparators, c) && c) {
            // While nothing has been written yet the run is a leading one and must leave no blank.
            pending = !out.empty();
            continue;
        }
        if (pending)
            out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string CSignatureTemplate::WithoutUserCustom(std::string_view text)
{
    std::string out(text);
    // Each pass erases at least the opening tag, so the loop ends. In
    // "a<usercustom>b</usercustom>c" start is 1 and end is 14, so 14 + 13 - 1 = 26 characters go
    // and "ac" is left.
    for (size_t start; (start = out.find("<usercustom>")) != std::string::npos;) {
        const size_t end = out.find("</usercustom>", start);
        // 13 is the length of "</usercustom>". An opening tag that is never closed takes the rest
        // of the text with it.
        out.erase(start, end == std::string::npos ? std::string::npos : end + 13 - start);
    }
    return out;
}

std::string CSignatureTemplate::ComparisonForm(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Blanks are separators too, so words run together: "Tel.: +1 23" gives "tel123". NUL bytes
    // are dropped here, whereas Squeezed keeps them.
    for (const char c : text)
        if (c && !std::strchr(kSeparators, c))
            out += AsciiToLower(c);
    return out;
}

void CSignatureTemplate::ReplacePlaceholder(const char* placeholder, const char* value, bool escapeHtml)
{
    std::string text(TrimmedView(TextOrEmpty(value)));
    if (text.empty())
        text = " ";
    const std::string name(placeholder);
    plainText.Replace(name.c_str(), text.c_str());
    if (htmlText.length <= 0)
        return;
    std::string html = text;
    if (escapeHtml) {
        CStr escaped;
        AppendEscaped(escaped, text, kEscapeHtmlAttribute);
        html.assign(escaped.data ? escaped.data : "", static_cast<size_t>(escaped.length));
    }
    // The placeholder must carry its brackets as first and last character, since both are cut off
    // here to build the escaped spellings: "<email>" is also looked for as "&lt;email&gt;" and
    // "&amp;lt;email&amp;gt;".
    const std::string inner = name.substr(1, name.size() - 2);
    htmlText.Replace(name.c_str(), html.c_str());
    htmlText.Replace(("&lt;" + inner + "&gt;").c_str(), html.c_str());
    htmlText.Replace(("&amp;lt;" + inner + "&amp;gt;").c_str(), html.c_str());
}

// The brackets are part of what is searched for, so "<product>" cannot match inside
// "<productname>". With a null domain "<domain>" stays in the bodies as written.
void CSignatureTemplate::ReplaceProductFields(const SignatureIdentity& identity, const char* domain)
{
    ReplacePlaceholder("<company>", identity.company.c_str(), true);
    if (domain)
        ReplacePlaceholder("<domain>", domain, true);
    ReplacePlaceholder("<producturl>", identity.productUrl.c_str(), true);
    ReplacePlaceholder("<productname>", identity.product.c_str(), true);
    ReplacePlaceholder("<product>", identity.product.c_str(), true);
}

// The check texts are copies made from the bodies, so they come last, after the fields are filled.
// Code that changes a body later has to run BuildCheckTexts again.
void CSignatureTemplate::Prepare(const char* plain, const char* html, const SignatureIdentity& identity,
                                 const char* domain)
{
    SetText(plain, html, 74);
    ReplaceProductFields(identity, domain);
    BuildCheckTexts();
}

void CSignatureTemplate::BuildCheckTexts()
{
    const std::string plain =
        Squeezed(WithoutUserCustom(std::string_view(plainText.data ? plainText.data : "", plainText.length)));
    // Set before the HTML body is looked at, because the fallback below copies this text.
    plainCheck.Set(static_cast<int32_t>(plain.size()), plain.data());
    if (htmlText.length <= 0) {
        htmlCheck.Set(plainCheck.length, plainCheck.data);
        return;
    }
    CStr text;
    // The spans are cut while the text is still markup, since WithoutUserCustom searches for the
    // literal tags; only then is the rest converted to text and squeezed.
    const std::string html = WithoutUserCustom(std::string_view(htmlText.data, htmlText.length));
    text.Set(static_cast<int32_t>(html.size()), html.data());
    HTMLToText(text);
    const std::string squeezed = Squeezed(std::string_view(text.data ? text.data : "", text.length));
    htmlCheck.Set(static_cast<int32_t>(squeezed.size()), squeezed.data());
}

void CSignatureTemplate::BuildForUser(const CSignatureTemplate& base, const CUserRecord& user,
                                      const SignatureIdentity& identity, const char* domain)
{
    const std::string customText(TrimmedView(TextOrEmpty(user.GetSetting("sigcustomtext"))));
    const std::string customHtml(TrimmedView(TextOrEmpty(user.GetSetting("sigcustomhtml"))));
    // The user's own texts framed as every template's bodies are, so that
    // they stand apart from the message text they are appended to.
    CTextTemplate own;
    own.SetText(customText.c_str(), customHtml.c_str(), 74);
    // The base body with the user's text in place of "<usercustomsig>";
    // else the user's own body, or the base body when the user has none.
    auto pick = [](const CStr& baseBody, const std::string& custom, const CStr& ownBody, bool& takenOwn) {
        std::string text(baseBody.data ? baseBody.data : "", static_cast<size_t>(baseBody.length));
        takenOwn = false;
        // takenOwn stays false on this path even though the user's text goes in: the body is still
        // the base's, and so are the inline items it needs.
        if (text.find("usercustomsig") != std::string::npos)
            return ReplaceAll(std::move(text), "<usercustomsig>", custom);
        if (custom.empty())
            return text;
        takenOwn = true;
        return std::string(ownBody.data ? ownBody.data : "", static_cast<size_t>(ownBody.length));
    };
    bool ownPlain = false;
    bool ownHtml = false;
    const std::string plain = pick(base.plainText, customText, own.plainText, ownPlain);
    const std::string html = pick(base.htmlText, customHtml, own.htmlText, ownHtml);
    plainText.Set(static_cast<int32_t>(plain.size()), plain.data());
    htmlText.Set(static_cast<int32_t>(html.size()), html.data());
    // The inline items of the HTML body taken.
    items.clear();
    if (ownHtml) {
        items = std::move(own.items);
    } else {
        // The base is const and keeps its items, so each one is copied, with an item lacking data
        // becoming an empty one. The items of the local template above can simply be moved.
        for (const auto& item : base.GetItems()) {
            auto data = std::make_unique<CStr>(item->data ? item->data->length : 0, item->data ? item->data->data : "");
            items.push_back(std::make_unique<CTemplateInlineItem>(item->cid.data, std::move(data)));
        }
    }
    // Runs after the user's text is in place, so product placeholders written in that text are
    // filled as well.
    ReplaceProductFields(identity, domain);
    struct Field {
        const char* placeholder;
        std::string value;
    };
    // "<mobile>" and "<cell>" are two names for the same setting, and "<department>" reads "dept".
    const Field fields[] = {
        {"<displayname>", user.display},
        {"<username>", user.GetName()},
        {"<email>", user.email},
        {"<title>", user.GetSetting("title")},
        {"<department>", user.GetSetting("dept")},
        {"<phone>", user.GetSetting("phone")},
        {"<mobile>", user.GetSetting("mobile")},
        {"<cell>", user.GetSetting("mobile")},
        {"<office>", user.GetSetting("office")},
        {"<usercompany>", user.GetSetting("company")},
        {"<other>", user.GetSetting("other")},
    };
    for (const Field& field : fields)
        ReplacePlaceholder(field.placeholder, field.value.c_str(), true);
    // Only the two markers turn into blanks; the text between them stays in the body.
    ReplacePlaceholder("<usercustom>", " ", false);
    ReplacePlaceholder("</usercustom>", " ", false);
    BuildCheckTexts();
}
