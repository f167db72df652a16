// The signature inserters: e-mail processes that append a signature or
// disclaimer text, chosen by sender domain or by user, to the text and HTML
// bodies of outbound messages unless the text is there already. The
// legitimizer adds "Signature"s and may use the users' own; the market
// process adds "Insert"s.
#pragma once

#include "mailcore/pipeline/email_process.h"
#include "mailcore/signature/signature_template.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CMimePart;
class CUserDatabase;

// The setting keys of one inserter's section.
struct SignatureKeys {
    const char* enableDefault;
    const char* defaultText;
    const char* defaultHtml;
    const char* enableCustom;
    const char* domain;       // numbered records from these four on
    const char* domainText;
    const char* domainHtml;
    const char* domainSwitch;
};

class CSignature : public CEmailProcess {
public:
    // The presence check reads the parts in windows of this many bytes.
    static constexpr int32_t kWindow = 0x20000;

    // whatWord names what is added in the log ("Signature", "Insert");
    // userDB (not owned, may be null) answers the users' own signatures.
    CSignature(const char* displayName, const char* sectionName, const char* whatWord, const SignatureKeys& keys,
               CUserDatabase* userDB);
    ~CSignature() override;

    // Adds the signature to the text bodies of an outbound message.
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override;
    bool MayTakeMessage() const override { return false; }
    // Rebuilds the default and domain templates and empties the user cache. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;

    // The template for a sender: the user's own, else the domain's, else
    // the default; null when none applies.
    const CSignatureTemplate* TemplateFor(const char* sender, const char* domain);
    // Adds the template to the text parts of part and its children. The
    // inline images of an HTML text follow the bodies of the
    // multipart/alternative holding it (which becomes a related multipart
    // whose first child is a new alternative with the bodies), or join the
    // related multipart holding it; an HTML body elsewhere becomes a related
    // multipart of the body and the images.
    void InsertIntoPart(CEmail* email, CMimePart* part, const char* sender, const char* domain);
    // Whether the check text is found in the decoded text of part, read in
    // windows that overlap by the longest HTML body.
    bool HasSignature(CMimePart* part, const CSignatureTemplate& text);

    // The texts of the installation; the application's by default.
    SignatureIdentity identity;

private:
    // Adds the template to one text or HTML part; the template when its
    // HTML text went into an HTML part and its images are still to be
    // attached, else null.
    const CSignatureTemplate* InsertIntoBody(CEmail* email, CMimePart* part, const char* sender, const char* domain);
    // Attaches the images of text after the bodies of the alternative part,
    // which are moved into a new multipart/alternative put first.
    void AttachAfterAlternatives(CMimePart* part, const std::vector<CMimePart*>& bodies, const CSignatureTemplate& text);
    // Whether the log is kept at its most detailed level, where lines name
    // the message and the part's content type.
    bool Detailed() const;
    // The user's own template (cached per sender), or null.
    const CSignatureTemplate* GetUserTemplate(const char* sender, const char* domain);

    const SignatureKeys& keys;
    std::string what;
    std::string whatLower;
    CUserDatabase* userDB;
    std::unique_ptr<CSignatureTemplate> defaultTemplate;
    bool customEnabled = false;
    std::map<std::string, std::unique_ptr<CSignatureTemplate>> domains;
    std::map<std::string, std::unique_ptr<CSignatureTemplate>> userCache;
    int32_t overlap = 0;
};

// "Legitimizer" / legitimizer: signatures, users' own ones too.
class CLegitimizer : public CSignature {
public:
    explicit CLegitimizer(CUserDatabase* userDB);
};

// "Market" / market: inserts, never users' own.
class CMarket : public CSignature {
public:
    CMarket();
};
