// The public sender challenge page "vrfy": the sender of a held message,
// reached by the signed link of the challenge mail, types the code of a
// verification image and so releases that one message (white-listing the
// sender for its recipients when so configured).
#pragma once

#include "spam/pages/spam_challenge_link.h"
#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <cstdint>
#include <string>

class CEmail;
class CSpamBlocker;

class CSpamChallengePage : public CWebPage, public CSpamChallengeLink {
public:
    static constexpr const char* kName = "vrfy";
    static constexpr const char* kPageTemplate = "webui/userspamchallenge.tmpl";
    static constexpr const char* kEmailTemplate = "webui/userspamchallengeemail.tmpl";
    // The query item that asks for the held message's preview in place of
    // the page.
    static constexpr const char* kPreviewField = "previewemail";
    // The most body text a preview shows.
    static constexpr size_t kPreviewLimit = 65534;
    // The query item or form field that carries the link's signed token
    // (EncodeChallengeToken of webbase/challenge_token.h).
    static constexpr const char* kTokenField = "t";

    // The states the page is rendered in.
    enum State : int32_t { kFirstVisit = 0, kWrongCode = 2, kVerified = 3, kNotHeld = 4 };
    // Where an answered challenge allows its sender
    // (spamblocker:challengewhitelist).
    enum WhitelistMode : int32_t { kWhitelistNone = 0, kWhitelistOutbound = 1, kWhitelistRecipients = 2 };

    // The page over blocker's junk store (blocker and server, when given,
    // outlive the page); its template below the working folder, its static
    // folders below its path.
    explicit CSpamChallengePage(CSpamBlocker& blocker, CHTTPInterface* server = nullptr);

    // 404 while the blocker's web pages or its challenges are off; 501 without a junk store,
    // a server or a template; 400 without a token. The held message is
    // found only by the token signed with the server's login key (a forged,
    // guessed or foreign token finds nothing: state 4). A posted
    // "submitparam" with the session's verification code ("vrfycode")
    // releases that message only (state 3; white-listing by
    // spamblocker:challengewhitelist: the senders as outbound recipients,
    // or for every local recipient); a wrong code renders state 2. 200
    // with the page. With the query item "previewemail": 200 with the held
    // message's preview (empty when the token finds none).
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

    // The link of the challenge mail for the held message name: the web
    // interface's public URL, this page and the signed token. Empty without
    // a server, a public URL or a key long enough to sign with.
    std::string LinkFor(const std::string& name) const override;

    // Appends kEmailTemplate for message to out: the shared tokens, then
    // TWK_EMAIL_SUBJECT (decoded), TWK_EMAIL_SHORTCODE, TWK_EMAIL_SENDER
    // (unwrapped), TWK_EMAIL_RECIPIENT (the first), TWK_EMAIL_DATE,
    // TWK_EMAIL_UID and TWK_SPAM_CHALLENGE_TOKEN (both the link's signed
    // token for the message's name, "" without a server key), every value
    // escaped for HTML, and TWK_EMAIL_CONTENT: the body as HTML made safe
    // against scripts, event handlers, links and remote content, at most
    // kPreviewLimit characters. false (out untouched) when the template
    // cannot be read.
    bool RenderEmailPreview(PageTokenContext& context, CEmail& message, CStr& out);

private:
    // The template in state for the held message name ("" for none), its
    // sections kept or skipped by the state; the message's values escaped.
    bool RenderChallengePage(PageTokenContext& context, const std::string& name, const std::string& token,
                             int32_t state, CStr& out);
    // Adds the held message's senders to the white list of every local
    // recipient of it.
    void WhitelistForRecipients(const std::string& name);
    // Adds the held message's senders that are not local to the
    // processor's outbound-recipient list.
    void AddOutboundSenders(const std::string& name);

    CSpamBlocker& blocker;
    CPageTemplate pageTemplate;
    CPageTemplate emailTemplate;
};
