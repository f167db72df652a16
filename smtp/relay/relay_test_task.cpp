/*
 * Runs one HELO exchange with a chosen server on a worker thread and turns the outcome into text
 * for the administrator. StartRelayTestConnection checks the request, fills the task's fields,
 * starts it and hands it to the reply. Produce does the blocking exchange and leaves the judgement
 * to Verdict, which depends on its arguments alone. The worker reads the task's fields, so they
 * are set before Begin.
 */
#include "smtp/relay/relay_test_task.h"

#include "foundation/text/binstr.h"
#include "host/admin_reply.h"
#include "net/http_request.h"
#include "net/local_host.h"
#include "net/simple_tcp_client.h"

#include <cstdlib>
#include <cstring>
#include <memory>

std::string NormaliseServerName(const char* server)
{
    // An empty result makes StartRelayTestConnection answer with the internal-error verdict and
    // start no thread.
    if (!server || std::strcmp(server, "...") == 0)
        return "";
    if (std::strcmp(server, "<exchange>") != 0)
        return server;
    CStr address;
    if (GetLocalIPAddress(address) != 0 || address.length == 0)
        return "127.0.0.1";
    return std::string(address.data, address.length);
}

CSMTPRelayTestTask::CSMTPRelayTestTask() : CThreadDataSource("TestConnect") {}

CSMTPRelayTestTask::~CSMTPRelayTestTask()
{
    // Must happen here: by the time the base destructor runs, the fields that Produce reads are
    // already destroyed.
    Stop();
}

std::string CSMTPRelayTestTask::Verdict(int ok, const std::string& answer, const CHostPort& endpoint,
                                        const std::string& productName)
{
    if (!ok)
        return kRelayTestNoCommunication;
    // Just the first character counts: "250 ok" goes on to the next check, while "554 no" is
    // unexpected.
    if (answer.empty() || answer[0] != '2')
        return kRelayTestUnexpected + answer;
    const char* host = endpoint.host.data ? endpoint.host.data : "";
    // The empty-name check matters because find reports an empty string as present in every
    // answer, which would turn each loopback test on port 25 into the itself verdict.
    if (endpoint.port == 25 && (std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "localhost") == 0) &&
        !productName.empty() && answer.find(productName) != std::string::npos)
        return kRelayTestItself + answer;
    return kRelayTestSuccess + answer;
}

void CSMTPRelayTestTask::Produce(CStr& result)
{
    CSimpleTCPClient client;
    client.endpoint.SetFrom(endpoint);
    client.SetRequest(((heloLine.empty() ? std::string("HELO") : heloLine) + "\r\n").c_str());
    CStr* received = nullptr;
    const int rc = client.Exchange(&received, waitSeconds, waitSeconds);
    // Takes ownership of the buffer Exchange handed back, so it is freed whatever the verdict.
    std::unique_ptr<CStr> answer(received);
    const std::string text = answer && answer->data ? std::string(answer->data, answer->length) : std::string();
    const std::string verdict = Verdict(rc == 0 && answer != nullptr, text, endpoint, productName);
    result.Append(static_cast<int32_t>(verdict.size()), verdict.data());
}

int StartRelayTestConnection(CHTTPRequest* request, CAdminReply* reply, const char* remoteHeloLine,
                             const char* localHeloLine, const char* productName)
{
    const std::string local = request ? request->GetParamText("local") : std::string();
    const std::string server = request ? request->GetParamText("server") : std::string();
    // Missing or non-numeric text gives 0, which the range check below refuses; "25x" gives 25.
    const long port = request ? std::atol(request->GetParamText("port").c_str()) : 0;
    const int ssl = request ? ParseBool(request->GetParamText("ssl").c_str()) : 0;
    const std::string host = NormaliseServerName(server.c_str());
    if (host.empty() || port <= 0 || port > 65535) {
        reply->text.AppendSz(kRelayTestInternalError);
        return 0;
    }
    auto task = std::make_unique<CSMTPRelayTestTask>();
    task->endpoint.Set(host.c_str(), static_cast<int32_t>(port), ssl ? 1 : 0);
    const char* helo = !local.empty() ? localHeloLine : remoteHeloLine;
    task->heloLine = helo ? helo : "";
    task->productName = productName ? productName : "";
    task->Begin();
    reply->SetSource(std::move(task));
    return 0;
}
