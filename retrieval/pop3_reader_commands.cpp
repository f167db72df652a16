// The POP3 Reader's administration verbs: POP3ACCOUNTRESET and IMAPFOLDERS.
#include "core/service/admin_result.h"
#include "foundation/text/binstr.h"
#include "host/admin_reply.h"
#include "net/http_request.h"
#include "retrieval/imap_folder_listing.h"
#include "retrieval/pop3_reader.h"

#include <cstdlib>
#include <cstring>

void CPOP3Reader::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CPOP3Reader> kVerbs[] = {
        {"POP3ACCOUNTRESET", &CPOP3Reader::ResetAccountVerb},
        {"IMAPFOLDERS", &CPOP3Reader::FolderListVerb},
    };
    verbs.Add(*this, kVerbs);
}

int32_t CPOP3Reader::ResetAccountVerb(CHTTPRequest* request, CAdminReply* reply)
{
    if (!request)
        return kAdminBadParameter;
    // The presence of "account" decides, not its text: when it is given but empty, "useremail" is
    // not looked at. Server and name matter only if no account matches, as ResetAccount then falls
    // back to the UID file they identify.
    const bool named = request->GetParam(7, "account", 1) != nullptr;
    const std::string account = request->GetParamText(named ? "account" : "useremail");
    if (!manager.ResetAccount(account, request->GetParamText("server"), request->GetParamText("name")))
        return kAdminBadParameter;
    if (reply)
        reply->text.AppendSz("<result>success</result>");
    return kAdminSuccess;
}

int32_t CPOP3Reader::FolderListVerb(CHTTPRequest* request, CAdminReply* reply)
{
    // An incomplete request still answers success; it returns before a source is set, so the reply
    // carries no listing.
    if (!request || !reply)
        return kAdminSuccess;
    const std::string user = request->GetParamText("user");
    const std::string password = request->GetParamText("pass");
    if (user.empty() || password.empty())
        return kAdminSuccess;
    const std::string host = request->GetParamText("host");
    const bool ssl = std::atol(request->GetParamText("ssl").c_str()) == 1;
    // Text that is not a number becomes 0 in atol, so a missing port, "abc", "-5" and "70000" all
    // end up as 143, while "993" is kept.
    long port = std::atol(request->GetParamText("port").c_str());
    if (port <= 0 || port > 65535)
        port = 143;
    // The listing runs on a worker of its own: the main loop goes on
    // serving every other connection meanwhile.
    auto listing = std::make_unique<CIMAPFolderListing>(user, password, host, static_cast<int32_t>(port), ssl);
    // Begin comes before the hand-over because the move leaves this pointer empty; from then on
    // the reply owns the listing.
    listing->Begin();
    reply->SetSource(std::move(listing));
    return kAdminSuccess;
}
