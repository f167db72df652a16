// Web pages of the mail processes served through an HTTP server's prefix
// handlers, asked by curl over loopback: the page answers its own path with
// the request's parameters, a disabled page, a page that inherits its kind
// from no page above it and other paths get the server's own answer, and a
// page that needs a login gets a challenge.
#include "webbase/http_page_host.h"
#include "webbase/web_page.h"

#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_server.h"
#include "net/send_buffer.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Answers every request no page took with a 404 saying so.
class PageServer : public CHTTPServer {
public:
    PageServer() : CHTTPServer("page-test", 4, 0) { realm.AppendSz("page-test"); }
    int HandleRequest(CWebSession*, CHTTPRequest*, CSendBuffer* out, int*) override
    {
        const std::string body = "server's own";
        WriteHTTPHeader(out->text, 404, nullptr, static_cast<int64_t>(body.size()), -1, "text/plain", 0, 0, nullptr, 1, 0);
        out->text.AppendSz(body.c_str());
        return 404;
    }
};

// Names itself and the "act" parameter it was asked with.
class ActPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int HandleRequest(CWebSession*, CHTTPRequest* request, CSendBuffer* out) override
    {
        const char* act = request->GetParam(3, "act", 1);
        const std::string body = std::string(GetName()) + " act=" + (act ? act : "");
        WriteHTTPHeader(out->text, 200, nullptr, static_cast<int64_t>(body.size()), -1, "text/plain", 0, 0, nullptr, 1, 0);
        out->text.AppendSz(body.c_str());
        return 200;
    }
};

}  // namespace

TEST(WebPage, PagesAnswerTheirPathsThroughTheServer)
{
    PageServer server;
    CServerSocket probe;
    const int port = ListenLoopback(probe);
    probe.Close();
    ASSERT_NE(port, 0);
    server.SetHost("127.0.0.1");
    server.SetPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);

    CHTTPPageHost host(&server);
    ASSERT_NE(host.AddPage(std::make_unique<ActPage>("att")), nullptr);
    CWebPage* off = host.AddPage(std::make_unique<ActPage>("off"));
    off->enabled = false;
    host.AddPage(std::make_unique<ActPage>("responder", CWebPage::kLogin));
    host.AddPage(std::make_unique<ActPage>("inherit", CWebPage::kInherit));

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string path;
        std::string answer;
    } cases[] = {
        {"/att/?act=binfile&prm=x", "200 att act=binfile"},
        {"/ATT/?act=a%20b", "200 att act=a b"},
        {"/att", "404 server's own"},
        {"/attachments/?act=binfile", "404 server's own"},
        {"/off/?act=x", "404 server's own"},
        {"/responder/", "401 "},
        {"/inherit/?act=x", "404 server's own"},
    };
    ServingThread running(server);
    for (const Case& c : cases) {
        ToolResult result = RunTool({"curl", "-s", "--max-time", "10", "-w", "%{http_code} ", base + c.path}, 15000);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // The status first, then the body (a challenge's body is left out).
        std::string status = result.output.substr(result.output.size() - 4, 3);
        std::string body = result.output.substr(0, result.output.size() - 4);
        EXPECT_EQ(status + " " + (status == "401" ? "" : body), c.answer) << c.path;
    }
}
