// The one split of web addresses beside python's urllib.parse.urlsplit, and
// what the HTTP client, the download job and the URL helpers make of it:
// where they used to read a text each their own way, they now agree.
#include "net/http_client.h"
#include "net/http_job.h"
#include "net/web_url.h"
#include "tests/support/python_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// One line per text: scheme, netloc, path and "?query" as urlsplit gives
// them, each hex-coded ("-" when empty), blank-separated.
constexpr char kSplitScript[] = R"(
import sys
from urllib.parse import urlsplit
def h(s):
    return s.encode('latin-1').hex() or '-'
for text in sys.argv[1:]:
    u = urlsplit(text)
    print(h(u.scheme), h(u.netloc), h(u.path), h('?' + u.query if u.query else ''))
)";

struct PythonSplit {
    std::string netloc, pathAndQuery;
    bool ftp = false;
};

std::vector<PythonSplit> PythonSplits(const std::vector<std::string>& texts)
{
    std::vector<PythonSplit> splits;
    for (const std::string& line : PythonLines(kSplitScript, texts)) {
        std::istringstream fields(line);
        std::string scheme, netloc, path, query;
        fields >> scheme >> netloc >> path >> query;
        splits.push_back({BytesOfHex(netloc), BytesOfHex(path) + BytesOfHex(query), BytesOfHex(scheme) == "ftp"});
    }
    return splits;
}

TEST(WebURL, SplitsAsPythonsURLSplitDoes)
{
    const std::vector<std::string> texts = {
        "http://example.org",
        "HTTPS://Example.org:8443/a/b?c=1&d=2#frag",
        "webcal://cal.example.org:8080/x.ics",
        "http://example.org?x=1",      // the query right after the host
        "http://example.org#top",      // the fragment right after the host
        "http://host_1.example:81/p?q=http://other/",
        "https://example.org/a%20b",
        "ftp://files.example.org/pub",
    };
    const std::vector<PythonSplit> python = PythonSplits(texts);
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const WebURL url = SplitWebURL(texts[i]);
        EXPECT_EQ(std::string(url.hostText), python[i].netloc);
        std::string rest(url.rest);
        EXPECT_EQ(rest.substr(0, rest.find('#')), python[i].pathAndQuery);
        EXPECT_EQ(url.scheme == kWebURLOther, python[i].ftp);
    }
}

// Texts the client, the job and the URL helpers read apart before they
// shared one split, with what each gives now.
TEST(WebURL, EveryReaderTakesTheSameHostPortAndPath)
{
    struct Case {
        const char* url;
        bool server;  // the job takes it
        const char* host;
        int port;
        const char* path;  // the request path of client and job
        const char* rawPath;  // ParseURLParts
    } const cases[] = {
        // The client used to connect to "example.org?x" with that Host header.
        {"http://example.org?x", true, "example.org", 80, "/?x", "/"},
        // The client used to send the fragment and the blanks and line
        // breaks of the path as they were.
        {"http://a.example/p q#f", true, "a.example", 80, "/p%20q", "/p q#f"},
        {"http://a.example/p\r\nX-Injected: 1", true, "a.example", 80, "/p%0D%0AX-Injected:%201",
         "/p\r\nX-Injected: 1"},
        // The client and the job took the port after the first ':', the
        // helpers after the last.
        {"http://a.example:81:82/", false, "a.example:81", 82, "/", "/"},
        // A backslash ends the host for every reader, as for the helpers.
        {"http://a.example:8081\\x", true, "a.example", 8081, "/\\x", "\\x"},
        {"https://a.example", true, "a.example", 443, "/", "/"},
        {"  http://a.example/lead", true, "a.example", 80, "/lead", "/lead"},
        {"plain-host:99/p", true, "plain-host", 99, "/p", "/p"},
        {"http://user@a.example/", false, "user@a.example", 80, "/", "/"},
        {"http://a.example:0/", false, "a.example", 0, "/", "/"},
        {"http://a.example:http/", false, "a.example", 0, "/", "/"},
        {"http:///path", false, "", 80, "/path", "/path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CHTTPClient client;
        client.SetURL(c.url);
        EXPECT_EQ(std::string(client.endpoint.host.data ? client.endpoint.host.data : ""), c.host);
        EXPECT_EQ(client.endpoint.port, c.port);
        EXPECT_EQ(std::string(client.request.path.data), c.path);

        CHTTPJob job(nullptr, nullptr, "name", nullptr);
        ASSERT_EQ(job.SetURL(c.url), c.server);
        if (c.server) {
            EXPECT_EQ(std::string(job.endpoint.host.data), c.host);
            EXPECT_EQ(job.endpoint.port, c.port);
            EXPECT_EQ(std::string(job.request.path.data), c.path);
        }

        CStr host;
        CStr path;
        ParseURLParts(c.url, host, path);
        EXPECT_EQ(std::string(path.data), c.rawPath);
        const char* start = nullptr;
        int hostLength = 0;
        int port = 0;
        ParseURLHost(c.url, &start, &hostLength, &port);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(std::string(c.host).compare(0, hostLength, std::string(start, hostLength)), 0);
    }
}

}  // namespace
