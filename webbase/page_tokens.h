// The template tokens every page of the web interface may use, whatever the
// page: request, header, form and session values (with a conditional form),
// the components form, the web server's URL and host, the user's fields and
// setting controls, styles, menu entries and area tabs. A page asks them
// after its own tokens (CWebPage::ExpandCommonToken).
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_user_db.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CHTTPRequest;
class CTemplate;
class CWebHandler;
class CWebSession;

// What a page is rendered for: its session, request and user, each of which
// may be null.
struct PageTokenContext {
    explicit PageTokenContext(CWebSession* forSession = nullptr, CHTTPRequest* forRequest = nullptr,
                              CUser* forUser = nullptr)
        : session(forSession), request(forRequest), user(forUser)
    {
    }

    CWebSession* session = nullptr;
    CHTTPRequest* request = nullptr;
    // The logged-in user; when null, the session's user (looked up in the
    // page's user database on first need and kept in sessionUser).
    CUser* user = nullptr;
    std::unique_ptr<CUser> sessionUser;
    // Whether the page is its area's own, so that the tab tokens mark the
    // tab of the page's name as the current one; the page of a path nothing
    // answers is no area's and marks none.
    bool inArea = true;
};

class CPageTokens {
public:
    // page (not owned) is the page being rendered: its name, server, parent,
    // charset and password-change result.
    explicit CPageTokens(CWebHandler& page);

    // Appends the expansion of token (token tokenIndex of page; without a
    // page its options are read from token itself) to out and answers 1 when token
    // begins with one of the shared token names, tested in a fixed order so
    // that a longer name is tried before a shorter one that begins it
    // (TWK_URL_PORT before TWK_URL; TWK_STYLES is TWK_STYLE). A token whose
    // needs are not met (no request, session, user or options) writes
    // nothing (or the template's missing-options comment) and still answers
    // 1; TWK_COMP_ answers its component's render, 0 when none is made.
    // 0 for a token that is not shared. Every value that comes from the
    // request, the session or the user record is HTML-escaped.
    int Expand(PageTokenContext& context, const char* token, CTemplate* page, int32_t tokenIndex, CStr& out);

    // The conditional form of the variable tokens: text is what follows the
    // token's prefix (name, then optionally "=X?A:B" or "!=X?A:B"), value
    // the variable's value or null. Without '?' and ':' the value, escaped;
    // with "=X" A when the value begins with X (an empty X: any value), else
    // B; with "!=X" the reverse; with neither, nothing. A and B are the
    // template's own text, written as they are.
    static void ExpandConditional(std::string_view text, const char* value, CStr& out);

    // Appends the path from the site's root at which the page that a tab
    // token of page names with name answers: "/" for the tree's root, which
    // answers there whatever its name, else "/", name and "/"; answers true.
    // False, with nothing written, when there is no such page.
    static bool AppendAreaPath(CWebHandler& page, const char* name, CStr& out);

private:
    CWebHandler& page;
};
