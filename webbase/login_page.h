// The login page a node shows to a request that needs a login: its login
// template with the login tokens, or without one the built-in form.
#pragma once

#include "foundation/text/binstr.h"

#include <string>
#include <string_view>

class CHTTPRequest;
class CTemplate;
class CWebHandler;

// The user name the request gave for the login form: "TWK_USER" (query
// item, else form field), trimmed, without the characters < > ' and ".
std::string GetLoginUserName(CHTTPRequest* request);

// Renders page, node's login template, for loginResult (WebLoginResult)
// into out: Init; a request whose form field "actionvar" is "readviseemail"
// first has node's PasswordReadvise send the user a reminder (logged to
// the server's request log), and its answer becomes the result; then each
// literal, and each token by prefix: TWK_LOGIN_USER (the user name field,
// its value the request's user name), TWK_LOGIN_PASS (the password field),
// TWK_LOGIN_URL (url), TWK_LOGIN_SUBMIT (the submit button, labelled with
// the token's first option), TWK_LOGIN_ERROR (the token's option that
// kLoginErrorOptions names for the result: nothing for none or for an
// option the token lacks); any other token through the tokens every page
// shares (CPageTokens, for a visitor without a session), else node's
// ExpandPageToken for url, else the template's own handlers. Every value from the request
// and every option put into an attribute is escaped (kEscapeHtmlAttribute).
void WriteLoginTemplate(CWebHandler& node, CTemplate& page, int loginResult, CHTTPRequest* request,
                        std::string_view url, CStr& out);

// The built-in login page for loginResult, for a node without a login
// template: the result's message (WebLoginMessage) and a form that posts
// "TWK_USER" and "TWK_PASS" to url (escaped for the attribute).
void WriteBuiltInLoginPage(int loginResult, std::string_view url, CStr& out);
