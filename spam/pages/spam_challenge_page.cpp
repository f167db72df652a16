// The sender challenge page.
#include "spam/pages/spam_challenge_page.h"

#include "core/logs/log.h"
#include "core/service/template_sections.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/markup_escape.h"
#include "mailcore/pipeline/email_processor.h"
#include "message/email_address.h"
#include "message/mail_address.h"
#include "message/store_email.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/send_buffer.h"
#include "spam/spam_blocker.h"
#include "spam/pages/spam_settings_page.h"
#include "storage/email_header_query.h"
#include "storage/email_header_result.h"
#include "storage/email_store.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/challenge_token.h"
#include "webbase/email_body_html.h"
#include "webbase/shown_date.h"
#include "webbase/http_interface.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <span>
#include <string_view>
#include <strings.h>

namespace {

// The page's sections: each kept in its states, else skipped to its end.
struct ChallengeSection {
    const char* start;
    const char* end;
    // Decides from the page's state alone whether the section is written.
    bool (*keeps)(int32_t state);
};
// A first visit shows just the form; a wrong code shows the form again together with its message;
// the verified and not-held states each show their one section without the form.
constexpr ChallengeSection kChallengeSections[] = {
    {"TWK_SPAM_CHALLENGE_VRFY_FORM", "TWK_SPAM_CHALLENGE_VRFY_FORM_END",
     [](int32_t state) { return state != CSpamChallengePage::kVerified && state != CSpamChallengePage::kNotHeld; }},
    {"TWK_SPAM_CHALLENGE_ALREADY", "TWK_SPAM_CHALLENGE_ALREADY_END",
     [](int32_t state) { return state == CSpamChallengePage::kNotHeld; }},
    {"TWK_SPAM_CHALLENGE_SUCCESS", "TWK_SPAM_CHALLENGE_SUCCESS_END",
     [](int32_t state) { return state == CSpamChallengePage::kVerified; }},
    {"TWK_SPAM_CHALLENGE_WRONG", "TWK_SPAM_CHALLENGE_WRONG_END",
     [](int32_t state) { return state == CSpamChallengePage::kWrongCode; }},
};

// Appends a time (seconds) as AppendShownDate shows it; nothing for none.
void AppendChallengeDate(CStr& out, int64_t seconds)
{
    AppendShownDate(out, seconds);
}

// Sends a header with no body; HandleRequest returns the same status to its caller.
void WriteStatus(CSendBuffer* out, int status)
{
    WriteHTTPHeader(out->text, status, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
}

}  // namespace

CSpamChallengePage::CSpamChallengePage(CSpamBlocker& spamBlocker, CHTTPInterface* server)
    : CWebPage(server, kName, kPublic), blocker(spamBlocker), pageTemplate(kPageTemplate, true),
      emailTemplate(kEmailTemplate, true)
{
    // The page links its style sheet below its own path.
    AddStaticFolders();
}

std::string CSpamChallengePage::LinkFor(const std::string& name) const
{
    if (!Server() || !Server()->url.data || !*Server()->url.data)
        return "";
    // HandleRequest decodes the token with the same loginKey, so both sides must keep using one
    // key.
    const std::string token = EncodeChallengeToken(name, Server()->loginKey);
    if (token.empty())
        return "";
    std::string link = Server()->url.data;
    if (link.back() != '/')
        link += '/';
    return link + kName + "/?" + kTokenField + "=" + token;
}

int CSpamChallengePage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    if (!blocker.GetSettings().Quarantine().webUI || !blocker.GetSettings().Challenge().enabled) {
        WriteStatus(out, 404);
        return 404;
    }
    // The code below uses the junk store, the server and the request without testing them again.
    if (!blocker.GetQuarantine().GetJunkStore() || !Server() || !request) {
        WriteStatus(out, 501);
        return 501;
    }
    // The held message is named by this token alone, not by the session. A missing token is a bad
    // request, while one that does not decode continues with an empty name.
    const std::string token = SpamPageField(request, kTokenField);
    if (token.empty()) {
        WriteStatus(out, 400);
        return 400;
    }
    std::string name;
    // Clears whatever the decoder may have left in name. An empty name then leads to an empty
    // preview or to the kNotHeld page rather than an error status.
    if (DecodeChallengeToken(token, Server()->loginKey, name) != kChallengeTokenOk)
        name.clear();
    const std::string contentType =
        *CharsetName() ? std::string("text/html; charset=") + CharsetName() : std::string("text/html");
    const int32_t policyLength = static_cast<int32_t>(std::strlen(CWebSpamSettingsPage::kPagePolicy));

    // The preview returns from this block, so showing the message never reaches the code check or
    // the release. When no message is found the answer is still 200, with an empty body.
    if (request->GetParam(static_cast<int>(std::strlen(kPreviewField)), kPreviewField, 0)) {
        PageTokenContext context(session, request);
        CStr body;
        std::unique_ptr<CStoreEmail> email = name.empty() ? nullptr : blocker.GetQuarantine().GetJunkStore()->FindByName(name.c_str());
        if (email)
            RenderEmailPreview(context, *email, body);
        WriteHTTPHeader(out->text, 200, nullptr, body.length, 0, contentType.c_str(), 0, policyLength,
                        CWebSpamSettingsPage::kPagePolicy, 1, 0);
        out->text.AppendRaw(body.length, body.data);
        return 200;
    }

    // A code is checked just for a POST that carries "submitparam"; a GET with the same fields
    // remains a first visit, so opening a link releases nothing.
    int32_t state = kFirstVisit;
    if (!SpamPageField(request, "submitparam").empty() && request->method.data &&
        strcasecmp(request->method.data, "POST") == 0)
        state = VerifyCode(session, request) ? kVerified : kWrongCode;
    {
        // This check comes after the code check and overrides it: a right code for a message no
        // longer live in the store gives kNotHeld, and the release below is skipped. The order of
        // the conditions keeps an empty name out of the query and a null cursor from being read.
        // The block also closes the cursor before the steps below open their own.
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (name.empty() ||
            blocker.GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, name.c_str(), nullptr) != kEmailStoreOk || !cursor ||
            (cursor->Int64(kHeaderColFlags) & kHeaderStateMask) != kHeaderLive)
            state = kNotHeld;
    }
    if (state == kVerified) {
        blocker.Log(kLogMessage, kLogFull, "Sender verified after challenge, sending email <%s>", name.c_str());
        // Both choices read the message's addresses from the junk store by name, so they run
        // before the release, while the message is still held there. Any other setting releases it
        // without listing anyone.
        if (blocker.GetSettings().Challenge().whitelist == kWhitelistRecipients)
            WhitelistForRecipients(name);
        else if (blocker.GetSettings().Challenge().whitelist == kWhitelistOutbound)
            AddOutboundSenders(name);
        CSZList names;
        names.AddCopy(name.c_str());
        if (blocker.GetQuarantine().QuarantineRelease(names, false))
            blocker.Log(kLogMessage, kLogDebug, "Email <%s> sent", name.c_str());
    }

    PageTokenContext context(session, request);
    CStr body;
    // The body is rendered first because the header has to state its length.
    if (!RenderChallengePage(context, name, token, state, body)) {
        WriteStatus(out, 501);
        return 501;
    }
    WriteHTTPHeader(out->text, 200, nullptr, body.length, 0, contentType.c_str(), 0, policyLength,
                    CWebSpamSettingsPage::kPagePolicy, 1, 0);
    out->text.AppendRaw(body.length, body.data);
    return 200;
}

// Adds the message's sender to the lists of the recipients who have a user record here; other
// recipients are passed over.
void CSpamChallengePage::WhitelistForRecipients(const std::string& name)
{
    CUserDatabase* users = blocker.GetUserDatabase();
    CEmailStore* store = blocker.GetQuarantine().GetJunkStore();
    std::string recipients;
    {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (!users || store->QueryHeaders(&cursor, name.c_str(), nullptr) != kEmailStoreOk || !cursor)
            return;
        // Copied into a string of its own, because the cursor is gone when the block ends and the
        // loop below still needs the text.
        recipients = cursor->GetRecipients();
    }
    // Holds the message's name, not an address; WhitelistSenders gets this same list for each user
    // found.
    CSZList names;
    names.AddCopy(name.c_str());
    // Splits at commas. In "a@x,b@x" the first pass ends at 3 and the second at the size, 7; start
    // then becomes 8 and the loop stops. The min turns a missing comma into the end of the text.
    for (size_t start = 0; start <= recipients.size();) {
        const size_t comma = std::min(recipients.find(',', start), recipients.size());
        std::string one = recipients.substr(start, comma - start);
        // Quotes are removed before the lookup so that a quoted address is searched for in its
        // bare form.
        one.erase(std::remove(one.begin(), one.end(), '"'), one.end());
        start = comma + 1;
        if (std::unique_ptr<CUserRecord> user = users->FindRecordByPattern(one.c_str(), true, true, 0))
            CWebSpamSettingsPage::WhitelistSenders(blocker, *user, names);
    }
}

void CSpamChallengePage::AddOutboundSenders(const std::string& name)
{
    CEmailProcessor* processor = blocker.GetCheckParts().processor;
    CSZList add;
    {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (!processor || blocker.GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, name.c_str(), nullptr) != kEmailStoreOk ||
            !cursor)
            return;
        // Takes the envelope sender and the From address, which may differ. Empty and local
        // addresses and those without an address sign are left out, and two identical ones are
        // added once.
        for (const char* address : {cursor->GetSender(), cursor->GetFrom()})
            if (*address && AddressAt(address) != std::string::npos && !processor->IsLocalAddress(address))
                add.AddUnique(address, std::strcmp);
    }
    // When neither address qualified, the processor is not called at all.
    if (add.count > 0)
        processor->SetOutboundRecipients(add, CSZList());
}

bool CSpamChallengePage::RenderChallengePage(PageTokenContext& context, const std::string& name,
                                             const std::string& token, int32_t state, CStr& out)
{
    if (!pageTemplate.Load())
        return false;
    std::string subject, recipients;
    int64_t date = 0;
    // In the kNotHeld state name may be empty, so nothing is queried. In the other states a query
    // without a result leaves the fields empty and the page is still rendered.
    if (state != kNotHeld) {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (blocker.GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, name.c_str(), nullptr) == kEmailStoreOk && cursor) {
            subject = cursor->Text(kHeaderColSubject);
            recipients = cursor->GetRecipients();
            date = cursor->Int64(kHeaderColDateEmail);
            // Falls back to the second date column when the first holds no positive time; if that
            // one has none either, the date token below writes nothing.
            if (date <= 0)
                date = cursor->Int64(kHeaderColDate);
        }
    }
    const bool held = state != kNotHeld;
    WriteTemplateSections(
        pageTemplate.Template(), std::span<const ChallengeSection>(kChallengeSections),
        [&](const ChallengeSection& section) { return section.keeps(state); },
        [&](int32_t i, const char* text) {
            const std::string_view tokenText(text);
            // Common tokens are tried first, so a name handled there does not reach the
            // comparisons below. A token that matches nothing adds no text.
            if (ExpandCommonToken(context, text, &pageTemplate.Template(), i, out))
                return;
            if (tokenText == "TWK_EMAIL_SUBJECT" && held) {
                // The placeholder is already escaped markup and is written directly; the
                // AppendEscaped after it then adds nothing, as the subject is empty.
                if (subject.empty())
                    out.AppendSz("&lt;no subject&gt;");
                AppendEscaped(out, subject, kEscapeHtmlAttribute);
            } else if (tokenText == "TWK_EMAIL_RECIPIENT" && held) {
                AppendEscaped(out, recipients, kEscapeHtmlAttribute);
            } else if (tokenText == "TWK_EMAIL_DATE" && held && date > 0) {
                AppendChallengeDate(out, date);
            } else if (tokenText == "TWK_SPAM_CHALLENGE_TOKEN") {
                // Written in every state, unlike the message's details, because a form posted from
                // the page must send the token back: HandleRequest answers 400 without it.
                AppendEscaped(out, token, kEscapeHtmlAttribute);
            }
        },
        out);
    return true;
}

bool CSpamChallengePage::RenderEmailPreview(PageTokenContext& context, CEmail& message, CStr& out)
{
    // Made anew from the message, since the caller passes no token in. It stays empty without a
    // server or a UID, and the server is tested before its loginKey is read.
    const std::string token =
        Server() && message.GetUID() ? EncodeChallengeToken(message.GetName(), Server()->loginKey) : std::string();
    return emailTemplate.Render(out, [&](const std::string& tokenText, CStr& text) {
        // No template and the index -1 are passed, as this renderer hands over just a token's name
        // and not its position.
        if (ExpandCommonToken(context, tokenText.c_str(), nullptr, -1, text))
            return;
        if (tokenText == "TWK_EMAIL_SUBJECT") {
            const char* subject = message.subjectField.GetText("UTF-8");
            if (subject && *subject)
                AppendEscaped(text, subject, kEscapeHtmlAttribute);
            else
                text.AppendSz("&lt;no subject&gt;");
        } else if (tokenText == "TWK_EMAIL_SHORTCODE") {
            CStr key;
            message.FormatStoreKey(key);
            // A CStr that received no text may have null data, so an empty string stands in for
            // it, as for the sender below.
            AppendEscaped(text, key.data ? key.data : "", kEscapeHtmlAttribute);
        } else if (tokenText == "TWK_EMAIL_UID" || tokenText == "TWK_SPAM_CHALLENGE_TOKEN") {
            AppendEscaped(text, token, kEscapeHtmlAttribute);
        } else if (tokenText == "TWK_EMAIL_SENDER") {
            CStr sender;
            message.envelope.AppendUnwrappedSender(sender);
            AppendEscaped(text, sender.data ? sender.data : "", kEscapeHtmlAttribute);
        } else if (tokenText == "TWK_EMAIL_RECIPIENT") {
            // Shows the first envelope recipient alone, where the challenge page lists the
            // recipients from the store's header row; without one the field stays blank.
            const char* recipient = message.envelope.GetRecipient(0);
            AppendEscaped(text, recipient ? recipient : "", kEscapeHtmlAttribute);
        } else if (tokenText == "TWK_EMAIL_DATE") {
            AppendChallengeDate(text, message.GetDate(false));
        } else if (tokenText == "TWK_EMAIL_CONTENT") {
            // Made safe with every flag; the pages' policy runs nothing either.
            text.AppendSz(EmailBodyHTML(message, true, 0, kPreviewLimit).c_str());
        }
    });
}
