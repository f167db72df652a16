// Serving a page: the session's components handle every request in order
// before the page renders (with the debug lines), the content type a page's
// own head text replaces, the "direct" answers (the verification image, a
// component's direct output, the page's own complete response), the
// verification code check, and downloads from the single-instance store
// (the headers and bytes as curl sees them, the ".zip" rule, a hostile
// stored name made harmless, and every failure's status).
#include "bob_fixture.h"
#include "webbase/http_interface.h"
#include "webbase/web_component.h"
#include "webbase/web_page.h"

#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "storage/bin_store.h"
#include "storage/storage_result.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// How many header lines of head begin with name (without regard to case).
int HeaderCount(const std::string& head, std::string name)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    int count = 0;
    for (size_t at = lower.find("\r\n" + name); at != std::string::npos; at = lower.find("\r\n" + name, at + 2))
        ++count;
    return count;
}

// A component that notes what it was asked; its direct output is "<name>
// direct", or nothing and 0 when it is "mute".
class NotingComponent : public CWebComponent {
public:
    NotingComponent(const char* name, std::vector<std::string>& log) : CWebComponent(name, false), events(log) {}
    int HandleRequest(CWebSession*, CHTTPRequest*) override
    {
        events.push_back(std::string("handle ") + GetName());
        return 0;
    }
    int Render(CWebSession*, CHTTPRequest*, CStr&) override { return 1; }
    int DirectOutput(CWebSession*, CHTTPRequest*, CSendBuffer* out) override
    {
        events.push_back(std::string("direct ") + GetName());
        if (std::string(GetName()) == "mute")
            return 0;
        const std::string body = std::string(GetName()) + " direct";
        WriteHTTPHeader(out->text, 200, nullptr, static_cast<int64_t>(body.size()), -1, nullptr, 0, 0, nullptr, 1, 0);
        out->text.AppendSz(body.c_str());
        return 1;
    }
    std::vector<std::string>& events;
};

// A public page that makes the components "list", "view" and "mute", and
// renders head and body as the test sets them.
class ServedPage : public CWebPage {
public:
    ServedPage(CHTTPInterface* server, std::vector<std::string>& log) : CWebPage(server, "mail", kPublic), events(log)
    {
    }
    CWebComponent* CreateComponent(CWebSession*, const char* name) override
    {
        const std::string wanted(name);
        if (wanted != "list" && wanted != "view" && wanted != "mute")
            return nullptr;
        return new NotingComponent(name, events);
    }
    int Render(CHTTPRequest*, const WebPathParts&, const char*, CStr& headText, CStr& bodyText) override
    {
        events.push_back("render");
        headText.AppendSz(head.c_str());
        bodyText.AppendSz(body.c_str());
        return 200;
    }
    std::vector<std::string>& events;
    std::string head;
    std::string body = "page";
};

// An interface that draws "PNG:<code>:<width>x<height>" as its verification
// image, or fails to when drawing is off.
class DrawingServer : public CHTTPInterface {
public:
    using CHTTPInterface::CHTTPInterface;
    int MakeVerificationImage(const char* code, int32_t width, int32_t height, std::string& png) override
    {
        if (!drawing)
            return 0;
        png = "PNG:" + std::string(code) + ":" + std::to_string(width) + "x" + std::to_string(height);
        return 1;
    }
    bool drawing = true;
};

// The interface with the user bob and his session, and the page "mail".
using ServingFixture = BobFixture<DrawingServer, ServedPage, std::vector<std::string>>;

}  // namespace

TEST(PageServing, ComponentsHandleEveryRequestInOrderBeforeThePageRenders)
{
    for (const bool debug : {false, true}) {
        ServingFixture web;
        LinesLog requests("requests", kLogDebug);
        web.server.requestLog = &requests;
        web.page.debug = debug;
        BuiltRequest first("/mail");
        web.page.FindComponent(web.bob, &first.request, "view");
        web.page.FindComponent(web.bob, &first.request, "list");
        web.events.clear();
        const DispatchedAnswer answer = DispatchRequest(web.server, "/mail", web.Cookie());
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "page");
        EXPECT_EQ(web.events, (std::vector<std::string>{"handle view", "handle list", "render"}));
        const std::vector<std::string> noted = {"Component view processing", "Component view complete",
                                                "Component list processing", "Component list complete"};
        std::vector<std::string> componentLines;
        for (const std::string& line : requests.lines)
            if (line.rfind("Component ", 0) == 0)
                componentLines.push_back(line);
        EXPECT_EQ(componentLines, debug ? noted : std::vector<std::string>{}) << debug;
    }
}

TEST(PageServing, APageHeadWithItsOwnContentTypeGetsNoSecond)
{
    const struct {
        const char* head;
        const char* type;
    } cases[] = {
        {"", "content-type: text/html; charset="},
        {"Content-type: text/plain\r\n", "content-type: text/plain\r\n"},
        {"X-A: 1\r\nCONTENT-TYPE: application/json\r\n", "content-type: application/json\r\n"},
    };
    for (const auto& c : cases) {
        ServingFixture web;
        web.page.head = c.head;
        const DispatchedAnswer answer = DispatchRequest(web.server, "/mail");
        EXPECT_EQ(HeaderCount(answer.head, "Content-Type:"), 1) << answer.head;
        std::string lower = answer.head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_NE(lower.find(c.type), std::string::npos) << answer.head;
        EXPECT_EQ(answer.body, "page");
    }
}

TEST(PageServing, DirectRequestsAnswerTheImageAComponentOrThePageItself)
{
    const struct {
        const char* what;
        std::string target;
        bool session;
        const char* code;  // the session's "vrfycode"; null: none
        bool drawing;
        int status;
        const char* type;  // the answer's content type; null: none; "": not looked at
        std::string body;
        const char* event;  // what the page or a component did last; null: nothing
    } cases[] = {
        {"image", "/mail?type=direct&vrfyimg=1", true, "AB12", true, 200, "image/png", "PNG:AB12:120x32", nullptr},
        {"image not drawn", "/mail?type=direct&vrfyimg=1", true, "AB12", false, 500, "", "", nullptr},
        {"no code", "/mail?type=direct&vrfyimg=1", true, nullptr, true, 200, nullptr, "", nullptr},
        {"empty code", "/mail?type=direct&vrfyimg=1", true, "", true, 200, nullptr, "", nullptr},
        // Without a session the image is not asked for: the page answers.
        {"no session", "/mail?type=direct&vrfyimg=1", false, nullptr, true, 200, nullptr, "page", "render"},
        {"empty vrfyimg", "/mail?type=direct&vrfyimg=&acomp=list", true, "AB12", true, 200, nullptr, "list direct",
         "direct list"},
        {"component", "/mail?type=direct&acomp=list", true, nullptr, true, 200, nullptr, "list direct",
         "direct list"},
        {"component without output", "/mail?type=direct&acomp=mute", true, nullptr, true, 404, "", "",
         "direct mute"},
        {"unknown component", "/mail?type=direct&acomp=nothing", true, nullptr, true, 200, nullptr, "", nullptr},
        {"component without a session", "/mail?type=direct&acomp=list", false, nullptr, true, 200, nullptr, "",
         nullptr},
        {"the page's own answer", "/mail?type=direct", true, nullptr, true, 200, nullptr, "page", "render"},
        {"not direct", "/mail?type=Direct&acomp=list", true, nullptr, true, 200, "text/html", "page", "render"},
    };
    for (const auto& c : cases) {
        ServingFixture web;
        web.server.drawing = c.drawing;
        if (c.code)
            web.bob->SetValue("vrfycode", c.code);
        // The page's own direct answer is complete: header lines and body.
        if (c.target.find("type=direct") != std::string::npos)
            web.page.head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
        const DispatchedAnswer answer = DispatchRequest(web.server, c.target, c.session ? web.Cookie() : "");
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.head.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.what << answer.head;
        if (c.type && *c.type)
            EXPECT_NE(answer.head.find(std::string("Content-Type: ") + c.type), std::string::npos) << c.what;
        else if (!c.type)
            EXPECT_EQ(HeaderCount(answer.head, "Content-Type:"), 0) << c.what << answer.head;
        if (c.status == 200)
            EXPECT_EQ(answer.body, c.body) << c.what;
        EXPECT_EQ(web.events.empty() ? "" : web.events.back(), c.event ? c.event : "") << c.what;
        // Every answer tells its length: a client never waits for more.
        EXPECT_EQ(HeaderCount(answer.head, "Content-Length:"), 1) << c.what << answer.head;
    }
}

TEST(PageServing, TheVerificationCodeIsComparedWithoutCase)
{
    ServingFixture web;
    const struct {
        const char* stored;  // null: no value
        const char* form;
        int expected;
    } cases[] = {
        {"Ab3x", "vrfycode=aB3X", 1}, {"Ab3x", "vrfycode=Ab3", 0},  {"Ab3x", "vrfycode=Ab3xx", 0},
        {"Ab3x", "other=Ab3x", 0},    {"Ab3x", "vrfycode=", 0},      {nullptr, "vrfycode=", 0},
        {"", "vrfycode=", 0},         {"Ab3x", "vrfycode=Ab3y", 0},
    };
    for (const auto& c : cases) {
        CWebSession session;
        if (c.stored)
            session.SetValue("vrfycode", c.stored);
        BuiltRequest built("/mail", {}, c.form);
        EXPECT_EQ(web.page.VerifyCode(&session, &built.request), c.expected) << c.form;
        EXPECT_EQ(web.page.VerifyCode(nullptr, &built.request), 0) << c.form;
    }
    BuiltRequest query("/mail?vrfycode=Ab3x");
    CWebSession session;
    session.SetValue("vrfycode", "Ab3x");
    EXPECT_EQ(web.page.VerifyCode(&session, &query.request), 0);
}

namespace {

constexpr const char* kDownloadSecret = "0123456789abcdef0123456789abcdef";

// A page whose downloads come from a single-instance store in a temporary
// folder, served by the interface on a loopback port.
struct DownloadFixture {
    DownloadFixture()
    {
        store.CreateLock(1);
        store.SetIdSecret(kDownloadSecret);
        EXPECT_EQ(store.Open(folder.Path("binfile/").c_str(), folder.Path("work").c_str()), kStorageOk);
        web.page.fileStore = &store;
    }
    // Stores content under name with type; the instance id.
    std::string Add(const std::string& name, const std::string& content, const char* type)
    {
        static int serial = 0;
        const std::string path = folder.Write("in/" + std::to_string(serial++), content);
        std::string id;
        const int32_t added = store.AddFile(name.c_str(), path.c_str(), type, "", &id, nullptr, nullptr, false);
        EXPECT_TRUE(added == kStorageOk || added == kBinExisting) << added;
        return id;
    }
    // The base URL of the interface, listening from now on.
    std::string Listen()
    {
        const int port = FreeLoopbackPort();
        EXPECT_NE(port, 0);
        web.server.SetHost("127.0.0.1");
        web.server.SetPort(port);
        EXPECT_EQ(web.server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        running = std::make_unique<ServingThread>(web.server);
        return "http://127.0.0.1:" + std::to_string(port);
    }

    TempFolder folder;
    CBinStore store;
    ServingFixture web;
    std::unique_ptr<ServingThread> running;
};

// What curl saw of a download: the header block, the body and the
// Content-Disposition value.
struct CurlDownload {
    int exitCode = -1;
    std::string head;
    std::string body;
};

CurlDownload CurlDownloadOf(const std::string& url, const TempFolder& folder)
{
    const std::string headFile = folder.Path("curl-head");
    const std::string bodyFile = folder.Path("curl-body");
    std::filesystem::remove(headFile);
    std::filesystem::remove(bodyFile);
    const ToolResult result =
        RunTool({"curl", "-s", "--max-time", "10", "-D", headFile, "-o", bodyFile, url}, 15000);
    CurlDownload download;
    download.exitCode = result.exitCode;
    download.head = TempFolder::ReadPath(headFile);
    download.body = TempFolder::ReadPath(bodyFile);
    return download;
}

}  // namespace

TEST(PageServing, AStoredFileDownloadsWithItsTypeNameAndBytesOverCurl)
{
    DownloadFixture fixture;
    std::string bytes(200000, 'x');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    const struct {
        const char* what;
        std::string name;
        const char* type;
        bool inlined;
        std::string expectedType;
        std::string disposition;
    } cases[] = {
        {"stored type", "report 2026.pdf", "application/pdf", false, "application/pdf",
         "attachment; filename=\"report 2026.pdf\"; filename*=UTF-8''report%202026%2Epdf"},
        {"zip rule", "report", "application/x-zip-compressed", false, "application/x-zip-compressed",
         "attachment; filename=\"report.zip\"; filename*=UTF-8''report%2Ezip"},
        {"zip named so", "report.zip", "application/x-zip-compressed", true, "application/x-zip-compressed",
         "inline; filename=\"report.zip\"; filename*=UTF-8''report%2Ezip"},
        {"type of the extension", "notes.txt", "", false, "text/plain",
         "attachment; filename=\"notes.txt\"; filename*=UTF-8''notes%2Etxt"},
        // Line ends become blanks: the name stays one parameter of one
        // header line (the store keeps double quotes as single ones).
        {"hostile name", "a\"b\r\nSet-Cookie: x=1\r\n\r\n\".txt", "text/plain", false, "text/plain",
         "attachment; filename=\"a'b Set-Cookie_ x=1 '.txt\"; "
         "filename*=UTF-8''a%27b%20Set%2DCookie%5F%20x%3D1%20%27%2Etxt"},
        {"UTF-8 name", "r\xC3\xA9sum\xC3\xA9.txt", "text/plain", false, "text/plain",
         "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9%2Etxt"},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases)
        ids.push_back(fixture.Add(c.name, bytes, c.type));
    const std::string base = fixture.Listen();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        fixture.web.page.downloadsInline = c.inlined;
        const CurlDownload download = CurlDownloadOf(base + "/mail?act=BinFile&prm=" + ids[i], fixture.folder);
        ASSERT_EQ(download.exitCode, 0) << c.what;
        EXPECT_EQ(download.head.rfind("HTTP/1.1 200", 0), 0u) << c.what << download.head;
        EXPECT_NE(download.head.find("\r\nContent-Type: " + c.expectedType + "\r\n"), std::string::npos)
            << c.what << download.head;
        EXPECT_NE(download.head.find("\r\nContent-Disposition: " + c.disposition + "\r\n"), std::string::npos)
            << c.what << download.head;
        EXPECT_EQ(HeaderCount(download.head, "Set-Cookie:"), 0) << c.what;
        EXPECT_NE(download.head.find("\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n"),
                  std::string::npos)
            << c.what;
        EXPECT_TRUE(download.body == bytes) << c.what << " " << download.body.size();
    }
}

TEST(PageServing, DownloadRequestsThatNameNoReadableFile)
{
    DownloadFixture fixture;
    const std::string stored = fixture.Add("a.txt", "content", "text/plain");
    const std::string gone = fixture.Add("b.txt", "other content", "text/plain");
    CBinStore::FileInfo info;
    ASSERT_EQ(fixture.store.GetFileInfo(gone.c_str(), info), kStorageOk);
    std::filesystem::remove(info.contentPath);
    const struct {
        const char* what;
        std::string target;
        bool store;
        int status;
        const char* body;  // null: not checked (the built-in error page)
        bool rendered;     // the page rendered: not a download request
    } cases[] = {
        {"empty prm", "/mail?act=binfile&prm=", true, 200, "", false},
        {"no store", "/mail?act=binfile&prm=" + stored, false, 501, nullptr, false},
        {"unknown id", "/mail?act=binfile&prm=12345", true, 500, nullptr, false},
        // The store tells that the content is gone.
        {"content gone", "/mail?act=binfile&prm=" + gone, true, 500, nullptr, false},
        {"no prm", "/mail?act=binfile", true, 200, "page", true},
        {"other act", "/mail?act=binfiles&prm=" + stored, true, 200, "page", true},
        // Download items are query items, not form fields.
        {"form fields", "/mail", true, 200, "page", true},
    };
    for (const auto& c : cases) {
        fixture.web.page.fileStore = c.store ? &fixture.store : nullptr;
        fixture.web.events.clear();
        const std::string form = std::string(c.what) == "form fields" ? "act=binfile&prm=" + stored : "";
        const DispatchedAnswer answer = DispatchRequest(fixture.web.server, c.target, {}, form);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.head.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.what << answer.head;
        if (c.body)
            EXPECT_EQ(answer.body, c.body) << c.what;
        EXPECT_EQ(!fixture.web.events.empty(), c.rendered) << c.what;
        EXPECT_EQ(HeaderCount(answer.head, "Content-Disposition:"), 0) << c.what;
    }
}
