/*
 * Asks whois servers about a domain over a non-blocking socket with time-outs. Lookup checks the
 * name, picks the first server by the domain's ending and calls Ask, then repeats with the server
 * that the answer refers to until a referral is missing or refused. Each Ask replaces the answer,
 * so the caller receives that of the last server asked. LookupToFile builds on this, saving the
 * raw text before it is parsed.
 */
#include "net/whois_client.h"

#include "foundation/files/folders.h"
#include "foundation/files/std_file.h"
#include "foundation/text/string_trim.h"
#include "net/host_name_text.h"
#include "net/net_result.h"
#include "net/socket.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Compares without case. The size test comes first, as a shorter text would put the start of the
// comparison before its beginning.
bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() &&
           strcasecmp(text.c_str() + text.size() - ending.size(), ending.c_str()) == 0;
}

}  // namespace

std::string WhoisReferral(const char* answer)
{
    const char* found = answer ? std::strstr(answer, "Whois Server:") : nullptr;
    if (!found)
        return "";
    // 13 is the length of "Whois Server:". The value ends at the line end or, on a last line
    // without one, at the end of the text.
    const char* at = found + 13;
    return std::string(TrimmedView(std::string_view(at, std::strcspn(at, "\r\n")), kTrimSpaceTab));
}

// The first ending that matches wins. No ending here is the tail of another, so their order is
// free; a general one such as ".uk" would have to come after ".co.uk".
CWhoisClient::CWhoisClient()
    : servers{{".com", "whois.verisign-grs.com"}, {".net", "whois.verisign-grs.com"},
              {".co.uk", "whois.nic.uk"},         {".us", "whois.nic.us"},
              {".fr", "whois.nic.fr"},            {".be", "whois.dns.be"},
              {".info", "whois.nic.info"},        {".biz", "whois.nic.biz"},
              {".org", "whois.pir.org"},          {".mil", "whois.nic.mil"},
              {".gov", "whois.dotgov.gov"},       {".gov.uk", "whois.ja.net"},
              {".ac.uk", "whois.ja.net"},         {".edu", "whois.educause.edu"},
              {".no", "whois.norid.no"}},
      defaultServer("whois.verisign-grs.com")
{
}

std::string CWhoisClient::ServerFor(const std::string& domain) const
{
    for (const Server& server : servers)
        if (EndsWith(domain, server.ending))
            return server.host;
    return defaultServer;
}

bool CWhoisClient::Ask(const std::string& host, const std::string& domain, CStr& answer)
{
    answer.Set(0, "");
    CSocket socket;
    if (socket.Create(kSocketNonBlocking | kSocketKeepAlive | kSocketDontLinger | kSocketReuseAddress,
                      SOCK_STREAM) != kNetOk)
        return false;
    std::string question = domain + "\r\n";
    // The question is sent only once connected; its CR LF marks the end of the query for the
    // server.
    bool asked = socket.Connect(host.c_str(), port, 1) == kNetOk &&
                 socket.SendAll(waitSeconds, waitSeconds, question.data(),
                                static_cast<int32_t>(question.size())) == kNetOk;
    if (asked) {
        char* buffer = nullptr;
        int32_t length = 0;
        if (socket.ReceiveUntil(waitSeconds, waitSeconds, &buffer, &length, 0, kMaxAnswer) == kNetOk &&
            buffer)
            answer.Set(length, buffer);
        // The received buffer belongs to this function, also when receiving failed; free does
        // nothing if it is still null.
        std::free(buffer);
    }
    socket.Close();
    return answer.length > 0;
}

int CWhoisClient::Lookup(const char* domain, CStr& answer)
{
    answer.Set(0, "");
    std::string name = domain ? domain : "";
    // Checked before anything is sent: the name goes into the question as it is, so a line break
    // in it would end the query early.
    if (!IsPlainHostName(name))
        return kWhoisFailed;
    std::string host = ServerFor(name);
    // The count is of referrals already followed, so with kMaxReferrals at 2 at most three servers
    // are asked. The limit also ends a loop in which two servers refer to each other.
    for (int referrals = 0;; ++referrals) {
        if (!Ask(host, name, answer))
            return kWhoisFailed;
        std::string next = WhoisReferral(answer.data);
        // A referral elsewhere than a plain host name (a port, a URL) is
        // not followed, nor a third one, nor one back to the same server.
        if (next.empty() || referrals >= kMaxReferrals || !IsPlainHostName(next) ||
            strcasecmp(next.c_str(), host.c_str()) == 0)
            return kWhoisOk;
        host = next;
    }
}

int CWhoisClient::LookupToFile(const char* domain, CWhoisRecord& record, const char* folder)
{
    CStr answer;
    if (Lookup(domain, answer) != kWhoisOk)
        return kWhoisFailed;
    struct stat info {};
    // The result of making the folder is not looked at here; without a folder the Open below fails
    // and reports it.
    if (stat(folder, &info) != 0)
        CreateDirectoryTree(folder, 0700);
    CStr name(domain);
    name.SanitizeFileName(0, 0);
    CStr path(folder);
    path.AppendChar('/');
    path.Append(name.length, name.data);
    path.AppendSz(".txt");
    CStdFile file;
    if (!file.Open(path.data, kOpenWriteTruncate) || !file.Write(answer.length, answer.data, 1) ||
        !file.Close())
        return kWhoisFailed;
    // Reached only after the file is written and closed, so a failure leaves record as it was. An
    // answer in a layout that Parse does not know still counts as kWhoisOk.
    record.Parse(answer.data);
    return kWhoisOk;
}
