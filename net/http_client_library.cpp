// The library transport of the HTTP client, over libcurl: proxies, Digest
// and NTLM are handled by the library, redirects are followed by it.
#include "net/http_client.h"

#include "net/socket.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace {

// libcurl calls this once per header line with text that has no terminating zero, so the length is
// size * count. After a 302 and then a 200, only the 200's lines are left. Returning the full
// length lets the transfer go on.
size_t CollectHeader(char* data, size_t size, size_t count, void* user)
{
    auto* header = static_cast<std::string*>(user);
    size_t length = size * count;
    // An answer after a redirect or an authentication round replaces the earlier one.
    if (length >= 5 && std::string(data, 5) == "HTTP/")
        header->clear();
    header->append(data, length);
    return length;
}

// The body being collected and the most it may grow to.
struct BodySink {
    CStr text;
    int64_t cap = 0;
    bool overflow = false;
};

// With a cap of 10 and 6 bytes held, 4 more are taken but 5 are refused whole, since the sum is
// compared before anything is appended. The overflow flag tells RequestOverLibrary that the
// transfer was ended here and not by the network.
size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    size_t length = size * count;
    // Returning less than given ends the transfer.
    if (static_cast<int64_t>(sink->text.length) + static_cast<int64_t>(length) > sink->cap) {
        sink->overflow = true;
        return 0;
    }
    sink->text.Append(static_cast<int32_t>(length), data);
    return length;
}

// Not every build of libcurl has a thread-safe curl_global_init, so the first session runs it and
// simultaneous ones wait until it is done.
void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CHTTPClient::~CHTTPClient()
{
    if (session)
        curl_easy_cleanup(static_cast<CURL*>(session));
}

// Frees any earlier handle first, and the options set on it go with it. Returns 1 when libcurl
// gave a new handle; after a 0, SetProxy does nothing.
int CHTTPClient::OpenSession(const char* agentName)
{
    InitLibrary();
    if (session)
        curl_easy_cleanup(static_cast<CURL*>(session));
    session = curl_easy_init();
    agent = agentName ? agentName : "";
    proxyType = 0;
    return session != nullptr;
}

void CHTTPClient::SetProxy(int type, const char* host, int port, const char* user,
                           const char* password)
{
    if (!session || type == -1)
        return;
    proxyType = type;
    proxy.clear();
    if (type == 2 || type == 3)
        proxy = std::string(type == 2 ? "http://" : "socks4a://") + (host ? host : "") + ":" +
                std::to_string(port);
    // This login becomes the client's NTLM credentials, which answer the target server, and not
    // the proxy login.
    if (type == 4) {
        credentials.Set(kHTTPAuthNTLM, user, password, 0, nullptr);
        return;
    }
    proxyUser.clear();
    proxyPassword.clear();
    // A password counts only together with a user.
    if (user && *user) {
        proxyUser = user;
        if (password && *password)
            proxyPassword = password;
    }
}

void CHTTPClient::SetIfModifiedSince(int64_t time)
{
    request.SetIfModifiedSince(time);
}

// Runs one blocking exchange on the session, which must be open. Options stay on the handle
// between calls, so null is passed where an earlier request's value has to be undone. Returns the
// HTTP status, or a kHTTP code when no answer came or the body was too large.
int CHTTPClient::RequestOverLibrary(int connectSeconds, int receiveSeconds)
{
    CURL* curl = static_cast<CURL*>(session);
    // The port is written out even when it is the scheme's default. The path must have been set,
    // as its data is added without a null check.
    std::string url = std::string(endpoint.ssl ? "https://" : "http://") +
                      (endpoint.host.data ? endpoint.host.data : "") + ":" +
                      std::to_string(endpoint.port) + request.path.data;
    std::string header;
    BodySink body;
    body.text.Set(0, "");
    body.cap = maxBodyBytes;
    curl_slist* lines = nullptr;
    for (const std::string& line : request.headerLines)
        lines = curl_slist_append(lines, line.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.empty() ? nullptr : agent.c_str());
    // Without this libcurl may use signals for its time-outs, which disturbs a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectSeconds * 1000L);
    // Nothing arriving for the receive time-out ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A time of 0 would switch the check off, hence at least one second.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(receiveSeconds, 1)));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, endpoint.verifyPeer ? 1L : 0L);
    // The value 2 demands that the certificate's name match the host; it goes on and off together
    // with the chain check.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, endpoint.verifyPeer ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     request.version.length > 0 && request.version.data == std::string("HTTP/1.0")
                         ? CURL_HTTP_VERSION_1_0
                         : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
    if (request.body) {
        // The size is given so that a body with zero bytes is not measured as a C string. libcurl
        // does not copy the text, so request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->length));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data);
    } else {
        // Undoes the POST mode that an earlier request may have left on the handle.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // Replaces only the method word; whether a body goes out was settled just above.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.data);
    // Direct unless a proxy type asks for the environment's or a given proxy.
    bool systemProxy = proxyType == 1 || proxyType == 4;
    // Null lets libcurl look at environment variables such as https_proxy, while an empty string
    // rules even those out.
    curl_easy_setopt(curl, CURLOPT_PROXY, systemProxy ? nullptr : proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.empty() ? nullptr : proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD,
                     proxyPassword.empty() ? nullptr : proxyPassword.c_str());
    // Both parts must be non-empty. Otherwise the nulls below clear an earlier request's login,
    // and the mechanism chosen has nothing to work with.
    bool login = (credentials.mechanism == kHTTPAuthDigest ||
                  credentials.mechanism == kHTTPAuthNTLM) &&
                 credentials.user.length > 0 && credentials.password.length > 0;
    curl_easy_setopt(curl, CURLOPT_USERNAME, login ? credentials.user.data : nullptr);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, login ? credentials.password.data : nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH,
                     credentials.mechanism == kHTTPAuthNTLM ? CURLAUTH_NTLM : CURLAUTH_DIGEST);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // An announced length over the cap is refused before the body comes.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));

    // Done before the transfer, so that a failed exchange does not leave the previous answer in
    // place.
    request.ResetResponse();
    CURLcode code = curl_easy_perform(curl);
    // The handle outlives this call and holds only a pointer to the list, so the list is detached
    // before it is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(lines);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Tested before the status, because a 200 whose body ran over the cap would otherwise be
    // returned as a success with part of its body.
    if (body.overflow || code == CURLE_FILESIZE_EXCEEDED)
        return kHTTPBodyTooLarge;
    // No status line arrived. A refused connection gives kHTTPNotConnected, a time-out
    // kHTTPNotSent.
    if (status == 0)
        return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                       code == CURLE_URL_MALFORMAT
                   ? kHTTPNotConnected
                   : kHTTPNotSent;
    // Any other status, such as 404, is returned as a number only; the response stays empty as
    // ResetResponse left it.
    if ((status >= 200 && status < 300) || status == 500) {
        request.SetResponseHeader(static_cast<int32_t>(header.size()), header.data());
        auto kept = std::make_unique<CStr>();
        kept->MoveFrom(body.text);
        request.SetResponseBody(std::move(kept));
    }
    return static_cast<int>(status);
}
