// The login page: the node's login template with the login tokens, or the
// built-in form.
#include "webbase/login_page.h"

#include "webbase/page_tokens.h"

#include "webbase/http_interface.h"
#include "webbase/web_handler.h"
#include "webbase/web_login_result.h"
#include "core/logs/log.h"
#include "core/service/template.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/string_trim.h"
#include "net/http_request.h"

#include <cstring>
#include <memory>

namespace {

// Which option of TWK_LOGIN_ERROR (counted from 1) tells each result; a
// result not listed takes kOtherLoginErrorOption, and one listed with 0
// writes nothing.
struct LoginErrorOption {
    int result;
    int option;
};
// A result listed with 0 ends up writing nothing because AppendTokenOption refuses numbers below
// 1.
constexpr LoginErrorOption kLoginErrorOptions[] = {
    {kWebLoginOk, 0},
    {kWebLoginNoCredentials, 0},
    {kWebLoginNoSuchUser, 1},
    {kWebLoginWrongPassword, 2},
    {kWebLoginSessionInvalid, 3},
    {kWebLoginReadviseSent, 4},
    {kWebLoginReadviseUnsupported, 5},
    {kWebLoginWrongPasswordCaps, 6},
    {kWebLoginThrottled, 7},
    {kWebLoginNeedsSecureConnection, 9},
};
constexpr int kOtherLoginErrorOption = 8;

// Example: kWebLoginThrottled gives 7, and a result missing from the table gives 8. The options in
// a template must therefore keep this order.
int LoginErrorOptionOf(int loginResult)
{
    for (const LoginErrorOption& entry : kLoginErrorOptions)
        if (entry.result == loginResult)
            return entry.option;
    return kOtherLoginErrorOption;
}

// Appends option number (from 1) of token index of page to out, escaped
// in mode when mode is not 0; nothing when the token has no such option.
void AppendTokenOption(const CTemplate& page, int32_t index, int number, int mode, CStr& out)
{
    // The -1 asks for no minimum and the null for no complaint in the page, so a token with too
    // few options simply writes nothing. The list returned is owned and freed here.
    const std::unique_ptr<CSZList> options(page.GetTokenOptions(index, -1, nullptr));
    // Options are counted from 1 by the callers and from 0 in the list, so number 1 reads item 0;
    // the test keeps 0 from turning into index -1.
    const char* option = options && number >= 1 ? options->GetItem(number - 1) : nullptr;
    if (!option)
        return;
    // Mode 0 is for options that are markup themselves, such as the error messages; text that
    // lands in an attribute needs a mode.
    if (mode)
        AppendEscaped(out, option, mode);
    else
        out.AppendSz(option);
}

}  // namespace

std::string GetLoginUserName(CHTTPRequest* request)
{
    // The 8 is the length of "TWK_USER" and must change with the name. A query item that is
    // present wins even when it is empty, since only null leads on to the form field.
    const char* value = request->GetParam(8, "TWK_USER", 1);
    if (!value)
        value = request->GetFormField(8, "TWK_USER", 1);
    std::string name;
    // Example: "o'neil" becomes "oneil". The result may be empty, so callers must cope with an
    // empty name.
    for (const char c : TrimmedView(value ? value : ""))
        if (c != '<' && c != '>' && c != '\'' && c != '"')
            name += c;
    return name;
}

void WriteLoginTemplate(CWebHandler& node, CTemplate& page, int loginResult, CHTTPRequest* request,
                        std::string_view url, CStr& out)
{
    // Init comes before the literals and tokens are counted and walked below.
    page.Init();
    const std::string userName = GetLoginUserName(request);
    const char* action = request->GetFormField(9, "actionvar", 1);
    if (action && strcmp(action, "readviseemail") == 0) {
        CLog* log = node.Server() ? node.Server()->requestLog : nullptr;
        if (log && log->Passes(kLogMessage, kLogVerbose))
            log->Write(kLogMessage, kLogVerbose, ("User " + userName + " requested a password readvisal").c_str());
        // The reminder is sent before the first literal is written, so its answer is already in
        // loginResult when the loop reaches TWK_LOGIN_ERROR.
        loginResult = node.PasswordReadvise(userName.c_str(), out);
    }
    // ExpandPageToken takes a C string, and url need not end in NUL, so it gets a copy that does.
    const std::string urlText(url);
    // One context serves the whole page: a session that a token such as TWK_VERIFYIMAGE puts into
    // it is seen by the tokens after it.
    PageTokenContext visitor(nullptr, request);
    CPageTokens sharedTokens(node);
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        page.AppendPart(i, out);
        // Literal i comes before token i, and a literal past the last token has nothing to expand.
        if (i >= page.GetTokenCount())
            continue;
        const char* token = page.GetToken(i);
        if (AsciiStartsWithNoCase(token, "TWK_LOGIN_USER")) {
            out.AppendSz("<input type='TEXT' name='TWK_USER' value='");
            AppendEscaped(out, userName, kEscapeHtmlAttribute);
            out.AppendSz("'>");
        } else if (AsciiStartsWithNoCase(token, "TWK_LOGIN_PASS")) {
            out.AppendSz("<input type='PASSWORD' name='TWK_PASS'>");
        } else if (AsciiStartsWithNoCase(token, "TWK_LOGIN_URL")) {
            AppendEscaped(out, url, kEscapeHtmlAttribute);
        } else if (AsciiStartsWithNoCase(token, "TWK_LOGIN_SUBMIT")) {
            out.AppendSz("<INPUT TYPE='SUBMIT' NAME='TWK_LOGIN' VALUE='");
            AppendTokenOption(page, i, 1, kEscapeHtmlAttribute, out);
            out.AppendSz("'>");
        } else if (AsciiStartsWithNoCase(token, "TWK_LOGIN_ERROR")) {
            // The messages are the template's own markup.
            AppendTokenOption(page, i, LoginErrorOptionOf(loginResult), 0, out);
        } else if (!sharedTokens.Expand(visitor, token, &page, i, out) &&
                   !node.ExpandPageToken(urlText.c_str(), &page, i, out)) {
            // Reached when both the shared tokens and the node return 0 for the token, which a
            // shared token can do even though its name matched.
            page.ExpandUnknownToken(i, out);
        }
    }
}

void WriteBuiltInLoginPage(int loginResult, std::string_view url, CStr& out)
{
    out.AppendSz("<HTML><HEAD><TITLE>Login</TITLE></HEAD><BODY><!--No template specified-->");
    out.AppendSz(WebLoginMessage(loginResult));
    out.AppendSz("<FORM ACTION='");
    // The form uses single quotes around its values, so url must be escaped for an attribute both
    // here and in the hidden URL field.
    AppendEscaped(out, url, kEscapeHtmlAttribute);
    out.AppendSz("' METHOD=POST>\r\n"
                 "Username: <INPUT TYPE=TEXT NAME='TWK_USER'><BR>\r\n"
                 "Password: <INPUT TYPE=PASSWORD NAME='TWK_PASS'><BR>\r\n"
                 "<INPUT TYPE=HIDDEN NAME=URL VALUE='");
    AppendEscaped(out, url, kEscapeHtmlAttribute);
    out.AppendSz("'><BR>\r\n"
                 "<INPUT TYPE=SUBMIT NAME=LOGIN><BR>\r\n"
                 "</FORM></BODY></HTML>\r\n");
}
