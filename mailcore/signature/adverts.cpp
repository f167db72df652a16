// The adverts process.
#include "mailcore/signature/adverts.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/files/std_file.h"
#include "message/email.h"
#include "message/email_report_detection.h"
#include "net/http_cached_file.h"
#include "net/http_file_cache_updater.h"

#include <fstream>
#include <iterator>
#include <memory>

// Adds a random advert, or the configured default text, to the bodies of outbound mail. Configure
// reads the settings, registers the advert file with the updater once updater and host are both
// known, and fills the list through ReadAdverts and SplitAdverts. ProcessInPlace draws from that
// list, and AddToPart walks the MIME tree down to the bodies. SetFileCacheUpdater may come before
// or after Configure, which calls it again while no file is registered.
CAdverts::CAdverts() : CEmailProcess("Adverts", "advert")
{
    state = 1;
}

CAdverts::~CAdverts() = default;

// A double quote flips the quoted state and is itself dropped. The text "a,b",c followed by CR LF
// and d gives a,b then c then d, because finish discards the empty entry between CR and LF. A
// quote left open draws the rest of the text into one entry.
std::vector<std::string> CAdverts::SplitAdverts(const std::string& text)
{
    std::vector<std::string> entries;
    std::string entry;
    bool quoted = false;
    auto finish = [&]() {
        if (!entry.empty())
            entries.push_back(entry);
        entry.clear();
    };
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\r' || c == '\n' || c == ','))
            finish();
        else
            entry += c;
    }
    finish();
    return entries;
}

void CAdverts::ReadAdverts()
{
    std::ifstream file(localPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> entries = SplitAdverts(text);
    if (!entries.empty())
        adverts = std::move(entries);
}

int CAdverts::Configure(CConfig* config, CXMLElement* root, int flag)
{
    if (!config)
        return 1;
    if (GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    int32_t enabled = 0;
    config->GetBool(root, ConfigKey("advert:enabledefaultinsert"), &enabled);
    defaultInsert.clear();
    if (enabled) {
        CStr text;
        config->GetString(root, ConfigKey("advert:defaultinsert"), text);
        defaultInsert = text.data ? text.data : "";
        if (!defaultInsert.empty() && defaultInsert.back() != '\n')
            defaultInsert += "\r\n";
    }
    CStr text;
    config->GetString(root, ConfigKey("advert:host"), text);
    host = text.data ? text.data : "";
    if (updater && !cachedFile)
        SetFileCacheUpdater(updater);
    // An empty list is filled from the local file even when no update is waiting. A waiting update
    // is taken in before the read, so that the read can see it.
    if ((cachedFile && cachedFile->HasUpdate()) || adverts.empty()) {
        if (cachedFile)
            cachedFile->TakeFile();
        ReadAdverts();
    }
    return 1;
}

void CAdverts::SetFileCacheUpdater(CHTTPFileCacheUpdater* fileUpdater)
{
    updater = fileUpdater;
    if (!updater || cachedFile || host.empty())
        return;
    auto file = std::make_unique<CHTTPCachedFile>();
    const std::string url = "https://" + host + kUrlPath;
    file->ConfigureURL(this, localPath.c_str(), cachePath.c_str(), url.c_str(), kCheckPeriod, 0, 1);
    file->log = GetLog();
    // The updater takes ownership in AddFile, so the plain pointer must be fetched before that
    // call.
    cachedFile = file.get();
    updater->AddFile(file);
}

void CAdverts::ProcessInPlace(CEmailStore* workStore, CEmail& email)
{
    if (!(email.GetDirection(GetLocalDomains(), false) & kDirectionOutbound) || email.contentType.IsEncrypted())
        return;
    std::string advert = defaultInsert;
    // The list takes precedence over the default text. The test for an empty list also keeps the
    // remainder from dividing by zero.
    if (!adverts.empty())
        advert = adverts[random() % adverts.size()];
    if (advert.empty())
        return;
    if (!IsReply(email) && !IsForward(email))
        AddToPart(&email, &email, advert);
    email.SetModified(1);
}

void CAdverts::AddToPart(CEmail* email, CMimePart* part, const std::string& advert)
{
    if (!part || !part->active)
        return;
    if (part->HasParts(0)) {
        const bool alternative = part->contentType.IsAlternative();
        int32_t bodies = 0;
        for (CMimePart* child = part->GetFirstPart(0); child; child = part->GetNextPart(child, 0)) {
            AddToPart(email, child, advert);
            // Of an alternative, just the first two children are visited, inactive ones counted
            // too.
            if (alternative && ++bodies == 2)
                break;
        }
        return;
    }
    // Plain characters appended to a Base64 or quoted-printable body would not fit its encoding,
    // so such bodies stay as they are.
    if ((!part->contentType.IsTextPlain() && !part->contentType.IsHTML()) || part->transferEncoding.IsBase64() || part->transferEncoding.IsQuotedPrintable())
        return;
    CStr text;
    if (part->contentType.IsHTML()) {
        text.AppendSz("<BR><BR><!-- TWK_INSERT -->");
        // Line feeds and tabs would collapse to blanks in HTML and are replaced by markup; other
        // characters, CR included, are copied unchanged.
        for (const char c : advert) {
            if (c == '\n')
                text.AppendSz("<BR>");
            else if (c == '\t')
                text.AppendSz("&nbsp;&nbsp;&nbsp;&nbsp;");
            else
                text.AppendChar(c);
        }
    } else {
        text.AppendSz("\r\n\r\n");
        text.AppendRaw(static_cast<int32_t>(advert.size()), advert.data());
    }
    part->AppendToBody(text, 0);
}
