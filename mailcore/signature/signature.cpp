// The signature inserters: settings, templates and the insertion.
#include "mailcore/signature/signature.h"

#include "core/service/app_host.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/text/wide_str.h"
#include "host/app.h"
#include "message/email.h"
#include "message/html_to_text.h"
#include "message/mime_message.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

// Appends signature or insert texts to outbound mail, with one shared engine run on two sets of
// setting keys. Configure prepares a default template and one per enabled domain; ProcessInPlace
// takes the envelope sender and the From domain and descends through InsertIntoPart to the single
// bodies. InsertIntoBody picks the template, skips a body in which HasSignature finds the text,
// and appends it otherwise. Inline images are attached afterwards, since their place depends on
// the multipart around the body. Template pointers handed out point into the default, domain and
// user stores, so they must not be kept across a Configure call.
const SignatureKeys kLegitimizerKeys = {
    ConfigKey("legitimizer:enabledefaultsignature"), ConfigKey("legitimizer:defaultsignature"),
    ConfigKey("legitimizer:defaultsignaturehtml"),   ConfigKey("legitimizer:enablecustomsigs"),
    ConfigKey("legitimizer:domains"),                ConfigKey("legitimizer:domainsignatures"),
    ConfigKey("legitimizer:domainsignatureshtml"),   ConfigKey("legitimizer:domainswitches"),
};

// The entries are matched to the fields of SignatureKeys by position, so their order must follow
// the struct. CSignature keeps a reference to this object, which therefore has to live as long as
// the process using it.
const SignatureKeys kMarketKeys = {
    ConfigKey("market:enabledefaultsignature"), ConfigKey("market:defaultsignature"),
    ConfigKey("market:defaultsignaturehtml"),   ConfigKey("market:enablecustomsigs"),
    ConfigKey("market:domains"),                ConfigKey("market:domainsignatures"),
    ConfigKey("market:domainsignatureshtml"),   ConfigKey("market:domainswitches"),
};

// Without an application host the product name is empty, and without an application object the
// company and address keep their initial values. The constructor calls this once, so later changes
// to these texts do not reach the identity by themselves.
SignatureIdentity ApplicationIdentity()
{
    SignatureIdentity identity;
    CAppHost* host = GetAppHost();
    identity.product = host && host->GetProductName() ? host->GetProductName() : "";
    if (CApp* app = GetApp()) {
        identity.company = app->GetTexts().GetMakerName();
        identity.productUrl = app->GetTexts().GetMakerAddress();
    }
    return identity;
}

}  // namespace

CLegitimizer::CLegitimizer(CUserDatabase* userDB) : CSignature("Legitimizer", "legitimizer", "Signature", kLegitimizerKeys, userDB) {}

// The null user database keeps customEnabled false whatever the setting says, so GetUserTemplate
// returns before it would use the database.
CMarket::CMarket() : CSignature("Market", "market", "Insert", kMarketKeys, nullptr) {}

CSignature::CSignature(const char* displayName, const char* sectionName, const char* whatWord, const SignatureKeys& keys,
                       CUserDatabase* userDB)
    : CEmailProcess(displayName, sectionName),
      identity(ApplicationIdentity()),
      keys(keys),
      what(whatWord),
      whatLower(AsciiLowerCopy(whatWord)),
      userDB(userDB)
{
}

CSignature::~CSignature() = default;

// Everything derived from earlier settings is dropped and built anew, so a text that was switched
// off disappears. A null config leaves the present templates in force.
int CSignature::Configure(CConfig* config, CXMLElement* root, int flag)
{
    if (!config)
        return 1;
    if (GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    int32_t enabled = 0;
    config->GetBool(root, keys.enableDefault, &enabled);
    CStr text;
    CStr html;
    defaultTemplate.reset();
    if (enabled) {
        Log(kLogConfig, kLogGeneral, "Enabling default %s", whatLower.c_str());
        config->GetString(root, keys.defaultText, text);
        config->GetString(root, keys.defaultHtml, html);
    }
    // Cached user templates were built on the old default or domain template and must not outlive
    // it.
    userCache.clear();
    int32_t custom = 0;
    config->GetBool(root, keys.enableCustom, &custom);
    // GetUserTemplate uses userDB without a test of its own and relies on this condition.
    customEnabled = custom != 0 && userDB;
    // The plain text decides: a default that has HTML but no plain text gives no template.
    if (text.length > 0) {
        defaultTemplate = std::make_unique<CSignatureTemplate>();
        defaultTemplate->Prepare(text.data, html.data, identity, nullptr);
    }
    // HasSignature sizes the overlap of its windows by the longest HTML text among the default and
    // domain templates.
    overlap = defaultTemplate ? defaultTemplate->htmlText.length : 0;
    domains.clear();
    // The first record without a domain ends the list, so records 0, 1 and 3 yield just 0 and 1. A
    // record that is switched off is passed over without ending it, and its domain falls back to
    // the default template.
    for (int32_t record = 0;; ++record) {
        CStr domain;
        config->GetString(root, keys.domain, domain, nullptr, record);
        if (domain.length <= 0)
            break;
        int32_t on = 0;
        config->GetBool(root, keys.domainSwitch, &on, nullptr, record);
        if (!on)
            continue;
        CStr plain;
        CStr markup;
        config->GetString(root, keys.domainText, plain, nullptr, record);
        config->GetString(root, keys.domainHtml, markup, nullptr, record);
        auto domainTemplate = std::make_unique<CSignatureTemplate>();
        domainTemplate->Prepare(plain.data, markup.data, identity, domain.data);
        overlap = std::max(overlap, domainTemplate->htmlText.length);
        Log(kLogConfig, kLogGeneral, "Enabling domain specific %s for '%s'", what.c_str(), domain.data);
        // Keys are in lower case to match the lookups. When a domain is listed twice, the later
        // enabled record replaces the earlier one.
        domains[AsciiLowerCopy(domain.data)] = std::move(domainTemplate);
    }
    return 1;
}

bool CSignature::Detailed() const
{
    return GetLog() && GetLog()->GetLevel() >= kLogDebug;
}

// A built template stays in the cache until the next Configure. A sender without a record or
// without the sigcustom setting is not cached, so the database is asked again at the next call.
const CSignatureTemplate* CSignature::GetUserTemplate(const char* sender, const char* domain)
{
    if (!customEnabled || !sender || !*sender)
        return nullptr;
    const std::string key = AsciiLowerCopy(sender);
    if (auto cached = userCache.find(key); cached != userCache.end())
        return cached->second.get();
    std::unique_ptr<CUserRecord> record = userDB->FindRecordByPattern(sender, true, false, 0);
    if (!record || !record->GetSettingBool("sigcustom"))
        return nullptr;
    const CSignatureTemplate* base = nullptr;
    if (auto entry = domains.find(AsciiLowerCopy(domain ? domain : "")); entry != domains.end())
        base = entry->second.get();
    else
        base = defaultTemplate.get();
    // Stands in as the base when neither the domain nor the default has a template, so that a
    // user's own signature works without them.
    CSignatureTemplate empty;
    auto own = std::make_unique<CSignatureTemplate>();
    own->BuildForUser(base ? *base : empty, *record, identity, domain);
    // The pointer is taken before ownership moves into the map; it stays valid there because the
    // map holds the object by unique_ptr.
    const CSignatureTemplate* kept = own.get();
    userCache[key] = std::move(own);
    return kept;
}

const CSignatureTemplate* CSignature::TemplateFor(const char* sender, const char* domain)
{
    if (const CSignatureTemplate* own = GetUserTemplate(sender, domain))
        return own;
    // A domain entry hides the default template completely; the two texts are not combined.
    if (auto entry = domains.find(AsciiLowerCopy(domain ? domain : "")); entry != domains.end())
        return entry->second.get();
    return defaultTemplate.get();
}

void CSignature::ProcessInPlace(CEmailStore* workStore, CEmail& email)
{
    if (!(email.GetDirection(GetLocalDomains(), false) & kDirectionOutbound))
        return;
    // Any change to the body would invalidate a digital signature, and text cannot be added to
    // encrypted content.
    if (email.contentType.IsEncrypted() || email.contentType.IsSigned()) {
        Log(kLogMessage, kLogDebug, "Email is digitally signed or encrypted - not adding %s", whatLower.c_str());
        return;
    }
    const CEmailAddress* from = email.fromField.Get();
    const std::string domain = from && from->GetDomain() ? from->GetDomain() : "";
    if (Detailed())
        Log(kLogMessage, kLogFull, "Checking for %s (sender domain %s) for email <%s>", what.c_str(), domain.c_str(),
            email.GetName() ? email.GetName() : "");
    else
        Log(kLogMessage, kLogFull, "Checking for %s for domain '%s'...", what.c_str(), domain.c_str());
    // The two lookups use different sources: the envelope sender selects a user's own signature,
    // while the domain of the From header selects the domain template.
    const CEmailAddress* sender = email.envelope.GetSender();
    const std::string senderAddress = sender && sender->GetAddress(true) ? sender->GetAddress(true) : "";
    InsertIntoPart(&email, &email, senderAddress.c_str(), domain.c_str());
}

void CSignature::InsertIntoPart(CEmail* email, CMimePart* part, const char* sender, const char* domain)
{
    if (!part || !part->active)
        return;
    if (!part->HasParts(0)) {
        if (const CSignatureTemplate* images = InsertIntoBody(email, part, sender, domain))
            images->AttachItems(*part);
        return;
    }
    const bool alternative = part->contentType.IsAlternative() != 0;
    const bool related = part->contentType.IsRelated() != 0;
    // Every child is parsed before any is added, so that parts attached
    // here stay behind the ones the message had.
    std::vector<CMimePart*> children;
    bool leavesOnly = true;
    for (CMimePart* child = part->GetFirstPart(0); child; child = part->GetNextPart(child, 0)) {
        children.push_back(child);
        // Stays true while no active child is itself a multipart; inactive children do not count.
        leavesOnly = leavesOnly && (!child->active || !child->HasParts(0));
    }
    const CSignatureTemplate* pending = nullptr;
    // An alternative holds versions of one text, and its first two children are the ones
    // considered, inactive ones included in the count.
    for (size_t i = 0; i < children.size() && (!alternative || i < 2); ++i) {
        CMimePart* child = children[i];
        // An inactive child takes this path too, where the recursive call returns at once.
        if (!child->active || child->HasParts(0)) {
            InsertIntoPart(email, child, sender, domain);
            continue;
        }
        const CSignatureTemplate* images = InsertIntoBody(email, child, sender, domain);
        if (!images)
            continue;
        // These images belong to the surrounding multipart, so attaching them waits until its
        // bodies are done. Sender and domain stay the same throughout the loop, so one pointer is
        // enough and the images are not attached once per body.
        if (related || (alternative && leavesOnly))
            pending = images;
        else
            images->AttachItems(*child);
    }
    if (!pending)
        return;
    if (alternative)
        AttachAfterAlternatives(part, children, *pending);
    else
        pending->AttachItems(*part);
}

// The images are attached first, behind the existing bodies. The bodies are then copied into a new
// alternative placed at index 0, and the originals are deactivated. The list of bodies was
// collected before the images were added, so the images are not moved along with them.
void CSignature::AttachAfterAlternatives(CMimePart* part, const std::vector<CMimePart*>& bodies,
                                         const CSignatureTemplate& text)
{
    // With no image attached the message needs no new structure and keeps its present one.
    if (text.AttachItems(*part) == 0)
        return;
    auto moved = std::make_unique<CMimeMessage>();
    moved->contentType.Set("multipart/alternative;");
    CStr boundary;
    // Advancing the counter gives the next boundary made from this part a different number.
    CMimePart::MakeBoundary(boundary, part->boundaryCounter++);
    moved->contentType.SetBoundary(boundary.data);
    CStr notice("This is a multi-part message in MIME format.");
    moved->SetBodyText(notice);
    for (CMimePart* body : bodies) {
        if (!body->active)
            continue;
        auto copy = std::make_unique<CMimeMessage>();
        copy->contentType.Set(body->contentType.Get());
        copy->transferEncoding.Set(body->transferEncoding.Get());
        copy->disposition.Set(body->disposition.Get());
        std::unique_ptr<CStr> content = body->GetContent(0, -1);
        CStr bytes;
        if (content)
            bytes.MoveFrom(*content);
        // The writer ends content held in memory with a line break: the one
        // that ended the message when no boundary line followed the content.
        if (body->BoundaryBreakLength() == 0 && bytes.length >= 2 && bytes.data[bytes.length - 2] == '\r' &&
            bytes.data[bytes.length - 1] == '\n')
            bytes.length -= 2;
        copy->SetBodyData(bytes.length, bytes.data ? bytes.data : "");
        copy->bodyPosition = -1;
        moved->InsertPart(-1, std::move(copy), kMultipartAlternative);
        // The original remains among the children but inactive; left active, its text would be in
        // the message twice.
        body->SetActive(0);
    }
    part->InsertPart(0, std::move(moved), kMultipartRelatedAlternative);
}

const CSignatureTemplate* CSignature::InsertIntoBody(CEmail* email, CMimePart* part, const char* sender,
                                                     const char* domain)
{
    if (!part->contentType.IsTextPlain() && !part->contentType.IsHTML()) {
        CStr type;
        part->contentType.GetMediaType(type);
        if (Detailed())
            Log(kLogMessage, kLogDebug, "Message part has content type '%s'. Not adding %s.",
                type.data ? type.data : "", what.c_str());
        else
            Log(kLogMessage, kLogVerbose, "Message part is not text or html format. Not adding %s.", what.c_str());
        return nullptr;
    }
    const CSignatureTemplate* text = TemplateFor(sender, domain);
    // An empty plain check text rules out the insertion for HTML bodies as well.
    if (!text || text->plainCheck.length <= 0)
        return nullptr;
    const bool html = part->contentType.IsHTML() != 0;
    if (HasSignature(part, *text)) {
        Log(kLogMessage, kLogGeneral, "Message has the correct %s. Released for further processing.", whatLower.c_str());
        return nullptr;
    }
    if (part->IsAttachment(0))
        return nullptr;
    const CStr& body = html ? text->htmlText : text->plainText;
    std::string added =
        CSignatureTemplate::WithoutUserCustom(std::string_view(body.data ? body.data : "", body.length));
    // The template text is ANSI and must be converted before the transfer encoding is applied. In
    // a Western code page the byte E4 becomes C3 A4, which quoted-printable then writes as =C3=A4.
    // The comparison covers five characters and ignores case.
    if (const char* charset = part->contentType.GetCharset(); charset && strncasecmp(charset, "UTF-8", 5) == 0)
        added = AnsiToUtf8(added);
    CStr addition;
    if (part->transferEncoding.IsBase64()) {
        Log(kLogMessage, kLogGeneral, "%s not found in outgoing message part. Added in Base64 format.", what.c_str());
        addition.Set(static_cast<int32_t>(added.size()), added.data());
    } else if (part->transferEncoding.IsQuotedPrintable()) {
        Log(kLogMessage, kLogGeneral, "%s not found in outgoing message part. Added in Quoted-Printable format.",
            what.c_str());
        CQPCodec::Instance().Encode(static_cast<int32_t>(added.size()), added.data(), addition);
    } else {
        Log(kLogMessage, kLogGeneral, "%s not found in outgoing message part. Added.", what.c_str());
        addition.Set(static_cast<int32_t>(added.size()), added.data());
    }
    part->AppendToBody(addition, 0);
    email->SetModified(1);
    // A non-null result obliges the caller to attach the images; a plain text body or a template
    // without items needs nothing more.
    return html && text->GetItemCount() > 0 ? text : nullptr;
}

// Both sides are brought into the same comparison form before the search. The decoded text gathers
// in a window that is searched whenever it reaches kWindow bytes, and the remainder is searched at
// the end.
bool CSignature::HasSignature(CMimePart* part, const CSignatureTemplate& text)
{
    const bool html = part->contentType.IsHTML() != 0;
    const CStr& check = html ? text.htmlCheck : text.plainCheck;
    const std::string wanted = CSignatureTemplate::ComparisonForm(std::string_view(check.data ? check.data : "", check.length));
    // An empty search text would be found in any body, so it counts as absent.
    if (wanted.empty())
        return false;
    // With a longest HTML text of 1000 bytes and a check text of 400, 1256 bytes are kept.
    const size_t keep = static_cast<size_t>(std::max(overlap, check.length) + 256);
    std::string window;
    bool found = false;
    auto look = [&]() {
        // HTMLToText rewrites its argument, so it works on a copy and the window keeps the raw
        // markup for the next piece.
        CStr plain;
        plain.Set(static_cast<int32_t>(window.size()), window.data());
        if (html)
            HTMLToText(plain);
        found = CSignatureTemplate::ComparisonForm(std::string_view(plain.data ? plain.data : "", plain.length))
                    .find(wanted) != std::string::npos;
    };
    part->ReadDecodedPieces(kWindow, [&](const CStr& piece) {
        window.append(piece.data ? piece.data : "", static_cast<size_t>(std::max(piece.length, 0)));
        if (window.size() < static_cast<size_t>(kWindow))
            return true;
        look();
        // The tail is carried over so that a signature split between two windows is whole in the
        // next one. A window of 131072 bytes with 1256 to keep loses its first 129816.
        if (window.size() > keep)
            window.erase(0, window.size() - keep);
        // Returning false ends the reading once the text is found.
        return !found;
    });
    // Covers bodies shorter than one window and whatever followed the last full one.
    if (!found && !window.empty())
        look();
    return found;
}
