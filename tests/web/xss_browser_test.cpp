// Hostile values through every token that writes a request, header,
// session or user value, rendered in headless chromium (one browser for the
// whole table, tests/web/xss_check.py): tags, attribute breakers of both
// quotes, javascript: links and encoded forms, in text, in quoted attribute
// values and in a textarea. Each payload calls hit(n) when it runs; the page
// must run none of them and hold no element with a handler, a script or a
// javascript: address that the template did not write (its own controls
// prove the browser ran what the page meant).
#include "core/service/template.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/build_paths.h"
#include "tests/support/json_text.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/net/test_user_db.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "webbase/http_interface.h"
#include "webbase/web_page.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kBrowser = "/usr/lib/chromium/chromium-headless-shell";
constexpr const char* kBrowserDriver = "/usr/bin/chromedriver";
constexpr const char* kPython3 = "/usr/bin/python3";

struct Payload {
    const char* name;
    const char* text;  // "#" stands for the payload's number
};

const Payload kPayloads[] = {
    {"script tag", "<script>hit(#)</script>"},
    {"image error", "<img src=x onerror=hit(#)>"},
    {"svg load", "<svg onload=hit(#)>"},
    {"double quote", "\" onmouseover=\"hit(#)\" data-x=\""},
    {"single quote", "' onmouseover='hit(#)' data-x='"},
    {"closing tags", "</textarea></title></p><img src=x onerror=hit(#)>"},
    {"javascript link", "\"><a href=\"javascript:hit(#)\">link</a>"},
    {"javascript address", "javascript:hit(#)"},
    {"url-encoded", "%3Cimg%20src%3Dx%20onerror%3Dhit(#)%3E"},
    {"named entities", "&lt;img src=x onerror=hit(#)&gt;&quot; onmouseover=&quot;hit(#)"},
    {"numeric entities", "&#60;script&#62;hit(#)&#60;/script&#62;&#x22; onfocus=&#x22;hit(#)"},
    {"mixed case and split", "<ScRiPt>hit(#)</sCrIpT><scr<script>ipt>hit(#)</script>"},
    {"iframe document", "<iframe srcdoc=\"<script>parent.hit(#)</script>\"></iframe>"},
    {"script escapes", "\\x3cimg src=x onerror=hit(#)\\x3e\\u003csvg onload=hit(#)\\u003e"},
};
constexpr int kPayloadCount = static_cast<int>(std::size(kPayloads));

std::string PayloadText(int index)
{
    std::string text = kPayloads[index].text;
    for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at))
        text.replace(at, 1, std::to_string(index + 1));
    return text;
}

// Every payload in one text, for the values that hold one text only.
std::string AllPayloads()
{
    std::string all;
    for (int i = 0; i < kPayloadCount; ++i)
        all += PayloadText(i);
    return all;
}

std::string UrlEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// The tokens that write a value of the request, and those that write a
// stored one (the session's, the user's).
const std::vector<std::string> kRequestTokens = {
    "TWK_REQUESTVAR_q", "TWK_POSTVAR_q", "TWK_ANYVAR_q", "TWK_ANYVAR_r", "TWK_HTTPHDR_User-Agent:",
    "TWK_THIS_URL",     "TWK_LOGOUT_URL", "TWK_PREFIX",
};

std::vector<std::string> StoredTokens()
{
    std::vector<std::string> tokens = {"TWK_SECUREID", "TWK_USER_NAME", "TWK_DISPLAY_NAME", "TWK_USER_EMAIL",
                                       "TWK_USER_FIELD(alias)"};
    for (int i = 0; i < kPayloadCount; ++i) {
        tokens.push_back("TWK_ANYVAR_s" + std::to_string(i));
        tokens.push_back("TWK_USER_FIELD(f" + std::to_string(i) + ")");
    }
    return tokens;
}

// A page with each of tokens in text, in attribute values of both quotes
// and in a textarea, then more, and the controls that show the browser ran
// the page's own handlers.
std::string ValuesTemplate(const std::vector<std::string>& tokens, const std::string& more)
{
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>values</title>\n"
        "<script data-control>window.hits = []; function hit(n) { window.hits.push(String(n)); }</script>\n"
        "</head><body>\n"
        "<img data-control src=\"data:image/png;base64,AAAA\" onerror=\"hit('control')\">\n"
        "<span data-control onmouseover=\"hit('hover')\">page</span>\n";
    for (const std::string& token : tokens) {
        const std::string t = "<?" + token + "?>";
        page += "<p>" + t + "</p><input value=\"" + t + "\"><input value='" + t + "'><textarea>" + t +
                "</textarea><a title=\"" + t + "\" href=\"#\">" + t + "</a>\n";
    }
    return page + more + "</body></html>\n";
}

// A public page that renders one of two templates with the shared tokens:
// the stored values' with the query item "part=stored", else the
// request's. Every path below it is its own, so that a hostile path reaches
// the tokens that write it.
class ValuesPage : public CWebPage {
public:
    bool AnswersPath(const WebPathParts&) const override { return true; }
    ValuesPage() : CWebPage("values", kPublic)
    {
        // The user's list and select controls (the styles' names among the
        // select's items) show stored items.
        EXPECT_EQ(stored.LoadBuffer(ValuesTemplate(StoredTokens(), "<?TWK_USER_LIST[list,class=\"list\"]?>\n"
                                                                 "<?TWK_USER_SELECT[colour,TWK_STYLES]?>\n"
                                                                 "<?TWK_USER_SELECT[colour,red,!blue]?>\n")
                                        .c_str(),
                                    nullptr, "stored"),
                  1);
        EXPECT_EQ(asked.LoadBuffer(ValuesTemplate(kRequestTokens, "").c_str(), nullptr, "asked"), 1);
    }
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override
    {
        const char* part = request->GetParam(4, "part", 1);
        CTemplate& page = part && std::string(part) == "stored" ? stored : asked;
        PageTokenContext context(session, request);
        CStr body;
        for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
            page.AppendPart(i, body);
            if (i < page.GetTokenCount())
                ExpandCommonToken(context, page.GetToken(i), &page, i, body);
        }
        WriteHTTPHeader(out->text, 200, nullptr, body.length, 0, "text/html; charset=utf-8", 0, 0, nullptr, 1, 0);
        out->text.AppendRaw(body.length, body.data);
        return 200;
    }

private:
    CTemplate stored;
    CTemplate asked;
};

// A user whose every field holds the payloads.
class HostileUserDB : public TestUserDB {
public:
    int FindUser(const char* name, CUser** user, int flags) override
    {
        const int found = TestUserDB::FindUser(name, user, flags);
        if (found != kFound)
            return found;
        const std::string all = AllPayloads();
        (*user)->SetSetting("d", all.c_str());
        (*user)->SetSetting("e", all.c_str());
        (*user)->SetSetting("alias", all.c_str());
        (*user)->SetSetting("colour", PayloadText(1).c_str());
        std::string list;
        for (int i = 0; i < kPayloadCount; ++i) {
            (*user)->SetSetting(("f" + std::to_string(i)).c_str(), PayloadText(i).c_str());
            list += PayloadText(i) + ",";
        }
        (*user)->SetSetting("list", list.c_str());
        return found;
    }
};

}  // namespace

TEST(ValuesInTheBrowser, NoHostileValueRunsAsScript)
{
    if (access(kBrowser, X_OK) != 0 || access(kBrowserDriver, X_OK) != 0 ||
        RunTool({kPython3, "-c", "import selenium"}, 20000).exitCode != 0)
        GTEST_SKIP() << "chromium-headless-shell, chromium-driver or python3-selenium is not installed "
                        "(scripts/setup-deps "
                        "installs them): the browser did not run";
    TempFolder folder;
    const std::string all = AllPayloads();
    HostileUserDB users;
    users.Add(all, "secret");
    CHTTPInterface server;
    server.userDB = &users;
    server.styles.AddCopy("Default");
    server.styles.AddCopy(PayloadText(2).c_str());
    ValuesPage page;
    page.SetServer(&server);
    server.root = &page;
    CWebSession* session = nullptr;
    ASSERT_EQ(server.CreateSession(all.c_str(), "127.0.0.1", &session), 0);
    for (int i = 0; i < kPayloadCount; ++i)
        session->SetValue(("s" + std::to_string(i)).c_str(), PayloadText(i).c_str());
    const std::string cookie = session->cookieText.data;

    CServerSocket probe;
    const int port = ListenPickedLoopback(probe);
    probe.Close();
    ASSERT_NE(port, 0);
    server.SetHost("127.0.0.1");
    server.SetPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);

    // The stored values once; each payload in a POST whose path, query items
    // and form field carry it, its User-Agent header all of them.
    std::vector<std::string> names = {"stored values"};
    std::string visits = "[{\"name\": \"stored values\", \"path\": " + JsonText("/?part=stored") + "}";
    for (int i = 0; i < kPayloadCount; ++i) {
        const std::string payload = UrlEncoded(PayloadText(i));
        names.push_back(kPayloads[i].name);
        visits += ", {\"name\": " + JsonText(names.back()) + ", \"path\": " +
                  JsonText("/values/" + payload + "?q=" + payload + "&r=" + payload +
                       "&wuiprf=" + payload) +
                  ", \"form\": {\"q\": " + JsonText(PayloadText(i)) + "}}";
    }
    const std::string plan = folder.Write("visits.json", "{\"user_agent\": " + JsonText(all) + ", \"cookie\": " + JsonText(cookie) +
                                                            ", \"visits\": " +
                                                            visits + "]}");

    const std::string home = folder.Path() + "browser";
    std::filesystem::create_directories(home);
    const std::string driverLog = home + "/chromedriver.log";
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ProgramRun run;
    {
        ServingThread serving(server);
        run = RunProgram({kPython3, SourcePath("/tests/web/xss_check.py").c_str(), plan.c_str(), base.c_str(),
                          (home + "/profile").c_str(), kBrowser, kBrowserDriver, driverLog.c_str(), nullptr},
                         folder.Path(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home},
                         120000);
    }
    server.root = nullptr;
    ASSERT_EQ(run.exitCode, 0) << "(-1: it ran out of time)\n" << run.output << run.error;
    for (const std::string& name : names)
        EXPECT_NE(run.output.find(name + ": hits= injected=\n"), std::string::npos) << name << "\n" << run.output;
}
