// "-testproxy": tries a page through each kind of proxy the HTTP client
// knows, with and without browser-like headers, and logs each outcome.
#include "host/command_tools.h"

#include "net/http_client.h"
#include "core/logs/log.h"
#include "foundation/text/verb_table.h"
#include "host/host_result.h"

#include <cstdlib>
#include <memory>
#include <vector>

const char kDefaultProxyTestURL[] = "http://example.com/";

namespace {

// The index is the type number handed to SetProxy, so the order must agree with the numbers in
// NamedType, and the count below with the length.
const char* const kProxyTypes[] = {"Direct", "Preconfig", "CERN", "SOCKS", "NTLM"};
constexpr int kProxyTypeCount = 5;


// Makes the real request, and is the default for TestProxyTool. Request hands back the header and
// the received data through pointers that are deleted here. body is left as it was when nothing
// was received.
int SendRequest(CHTTPClient& client, std::string& body)
{
    CStr* header = nullptr;
    CStr* received = nullptr;
    int status = client.Request(&header, &received, client.connectTimeout, client.receiveTimeout);
    if (received && received->data)
        body.assign(received->data, static_cast<size_t>(received->length));
    delete header;
    delete received;
    return status;
}

// The index of the type named, or kProxyAllTypes for all.
int NamedType(const char* type)
{
    // No type and an unknown name both end as kProxyAllTypes, so a misspelt type tests them all.
    if (!type)
        return kProxyAllTypes;
    struct TypeName {
        const char* name;
        int type;
    };
    static const TypeName kTypeNames[] = {{"DIRECT", 0}, {"Preconfig", 1}, {"CERN", 2}, {"SOCKS", 3}, {"NTLM", 4}};
    const TypeName* named = FindVerb(kTypeNames, type);
    return named ? named->type : kProxyAllTypes;
}

std::string SettingsLine(const ProxyTestSettings& settings, int onlyType)
{
    std::string line;
    if (settings.url)
        line = std::string("Testing proxy settings against '") + settings.url + "'";
    else
        line = std::string("Testing proxy settings (no url specified with -url option, using ") +
               kDefaultProxyTestURL + ")";
    line += settings.user ? std::string(" for user '") + settings.user + "'"
                          : std::string(" (no user specified with -user option)");
    // The log line tells only whether a password was given, never its text, unlike the other
    // settings.
    line += settings.password ? " (password specified with -pass option)"
                              : " (no password specified with -pass option)";
    line += settings.host ? std::string(" using host '") + settings.host + "'"
                          : std::string(" (no host specified with -host option)");
    line += settings.port ? std::string(" using port '") + settings.port + "'"
                          : std::string(" (no port specified with -port option)");
    if (onlyType < 0)
        line += " for all types";
    return line;
}

// The header variants: raw and browser defaults, or raw and then the test
// headers added one more at a time.
std::vector<std::string> VariantNames(bool testHeaders)
{
    // The position in this list matters to TestProxyTool: position 1 here stands for the default
    // headers, while with test headers position n stands for the first n of them.
    if (!testHeaders)
        return {" (raw) ", "(IE compatible)"};
    std::vector<std::string> names{" (raw) "};
    std::string added;
    for (int i = 0; i < kBrowserHeaderCount; ++i) {
        // The names pile up, so the third variant, at position 2, is labelled with the first two
        // headers.
        added += (i ? ", " : "") + std::string(kBrowserHeaders[i].name);
        names.push_back("(" + added + ")");
    }
    return names;
}

}  // namespace

// Tries each chosen type with each header variant, using the same URL and proxy settings. One
// failure makes the result -1 but doesn't end the run, so the log shows the outcome of every
// combination; 0 means that all of them passed.
int TestProxyTool(const ProxyTestSettings& settings, CLog* log, ProxyRequestFunction request)
{
    // A caller may put its own function in place of the real request, and is then given the fully
    // prepared client.
    if (!request)
        request = SendRequest;
    int onlyType = NamedType(settings.type);
    if (log)
        log->Write(kLogMessage, kLogGeneral, SettingsLine(settings, onlyType).c_str());
    const char* url = settings.url ? settings.url : kDefaultProxyTestURL;
    // A missing port and one that doesn't start with a number both give 0.
    int port = settings.port ? atoi(settings.port) : 0;
    std::vector<std::string> variants = VariantNames(settings.testHeaders);
    int result = 0;
    for (int type = 0; type < kProxyTypeCount; ++type) {
        if (onlyType >= 0 && type != onlyType)
            continue;
        for (size_t variant = 0; variant < variants.size(); ++variant) {
            // Each attempt gets a new client, so headers set for one variant can't carry over into
            // the next.
            CHTTPClient client(1);
            client.SetProxy(type, settings.host ? settings.host : "", port, settings.user, settings.password);
            client.SetURL(url);
            client.connectTimeout = 60;
            client.receiveTimeout = 60;
            if (!settings.testHeaders && variant == 1)
                client.request.SetDefaultHeaders();
            // Variant 0 adds no header, and variant 2 sends headers 0 and 1, matching its label.
            // Without test headers the condition ends the loop at once.
            for (size_t i = 0; settings.testHeaders && i < variant; ++i)
                client.request.SetHTTPHeaderSz(kBrowserHeaders[i].name, kBrowserHeaders[i].value);
            std::string body;
            // A status of 200 with an empty body counts as a failure, as does any other status
            // with a page.
            bool success = request(client, body) == 200 && !body.empty();
            if (!success)
                result = -1;
            if (log)
                log->Printf(kLogMessage, kLogDebug, "Testing type '%s' %s - %s", kProxyTypes[type],
                            variants[variant].c_str(), success ? "Success." : "Failed.");
        }
    }
    return result;
}
