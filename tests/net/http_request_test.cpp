/*
 * Exercises CHTTPRequest on raw request texts: the request line, header lookup, form fields, the
 * log text with its hidden values and the browser details. BoundRequest holds a raw text and binds
 * a request to it, and each test then asks that request through its accessors. The multipart tests
 * put the body into a spool file in a temporary folder, pass it along when binding, and check the
 * files on disk as well as the fields.
 */
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A request bound to a text the way the connection binds it.
class BoundRequest {
public:
    // Declared before request and so destroyed after it: the request is given this text's address.
    CStr text;
    CHTTPRequest request;

    explicit BoundRequest(const std::string& raw, CHTTPSpoolFile* spool = nullptr)
    {
        text.Set(static_cast<int32_t>(raw.size()), raw.data());
        // The body begins after the blank line. In "POST / HTTP/1.1\r\n\r\n" the line end is found
        // at 15, so the body is at 19; without a blank line the offset is the whole length.
        size_t end = raw.find("\r\n\r\n");
        int32_t body = end == std::string::npos ? text.length : static_cast<int32_t>(end + 4);
        // Without a spool, Set gets the address of a null pointer and not null itself. It is the
        // address of the parameter, so the caller's own pointer does not change.
        request.Set(0, "127.0.0.1", body, &text, &spool);
    }
};

// Shows a missing value as "(null)", so that a failed lookup and an empty value compare
// differently.
std::string Str(const char* text)
{
    return text ? text : "(null)";
}

}  // namespace

// The odd forms count too: an & with no ? before it ends the path, so "/ACTION=LIST&x=1" has x=1
// as its first query item, and a line without a version gives its method but an empty URL.
TEST(HTTPRequest, RequestLineGivesMethodUrlQueryAndVersion)
{
    struct Case {
        const char* raw;
        const char* method;
        const char* url;
        int minor;
        const char* firstQueryItem;
    } cases[] = {
        {"GET /page?a=1&b=2 HTTP/1.1\r\n\r\n", "GET", "/page", 1, "a=1"},
        {"GET /ACTION=LIST&x=1 HTTP/1.0\r\n\r\n", "GET", "/ACTION=LIST", 0, "x=1"},
        {"GET http://host//x/y HTTP/1.1\r\n\r\n", "GET", "//host//x/y", 1, "(null)"},
        {"GET /", "GET", "", 0, "(null)"},
    };
    for (const Case& c : cases) {
        BoundRequest bound(c.raw);
        CHTTPRequest& r = bound.request;
        r.ParseURL();
        EXPECT_EQ(Str(r.method.data), c.method) << c.raw;
        EXPECT_EQ(std::string(r.url.data ? r.url.data : "", r.url.length), c.url) << c.raw;
        EXPECT_EQ(r.minorVersion, c.minor) << c.raw;
        EXPECT_EQ(Str(r.GetQueryParamText(0)), c.firstQueryItem) << c.raw;
    }
    BoundRequest bound("GET /page?a=1&b=2 HTTP/1.1\r\n\r\n");
    // The number before a name is the name's length, as in the header and form calls below. "A"
    // finds a, so case does not matter, and ParseURL was not called first on this request.
    EXPECT_EQ(Str(bound.request.GetParam(1, "A", 0)), "1");
    EXPECT_EQ(bound.request.GetParam(1, "c", 0), nullptr);
    CStr target;
    bound.request.GetTarget(target);
    EXPECT_EQ(Str(target.data), "/page?a=1&b=2");
}

TEST(HTTPRequest, HeadersStopAtTheBody)
{
    BoundRequest bound(
        "POST /f HTTP/1.1\r\nUser-Agent:  curl\r\nContent-Length: 4\r\n\r\nRange: no");
    EXPECT_EQ(Str(bound.request.GetHeader(11, "user-agent:")), "curl");
    // The Range text stands after the blank line, where it is body and no header.
    EXPECT_EQ(bound.request.GetHeader(6, "Range:"), nullptr);
    // The lookup matches the start of a line, so the request line can be found by its method as
    // well.
    EXPECT_EQ(Str(bound.request.GetHeader(4, "POST")), "/f HTTP/1.1");
}

TEST(HTTPRequest, FormFieldsDecodeOnceAndKnowImageButtons)
{
    BoundRequest bound("POST / HTTP/1.1\r\n\r\nx=1&y=%2520&ok.x=10&m=a+b&m=c\r\n");
    CHTTPRequest& r = bound.request;
    // Both m fields are counted, and the line end after the last one adds no field.
    EXPECT_EQ(r.GetFormFieldCount(), 5);
    // %2520 becomes %20 and not a space; the second call shows that the kept value is not decoded
    // again.
    EXPECT_EQ(Str(r.GetFormField(1, "Y", 1)), "%20");
    EXPECT_EQ(Str(r.GetFormField(1, "y", 1)), "%20");
    // A browser sends an image button as ok.x and ok.y without a plain ok, so ok.x=10 has to count
    // as ok.
    EXPECT_EQ(r.HasFormField(2, "ok"), 1);
    EXPECT_EQ(r.HasFormField(1, "z"), 0);
    EXPECT_EQ(r.GetFormValues(1, "m"), (std::vector<std::string>{"a b", "c"}));
}

// Query items follow GET joined by &, form fields follow POST joined by commas. Both words are
// written even when their part is empty, with nothing between the parts.
TEST(HTTPRequest, LogTextKeepsPasswordItemNamesAndHidesTheirValues)
{
    // A name must match whole: pass and secureidx keep their values. TWK_PASSWORDhunter2 has no =
    // to part a name from a value, so the item is replaced entirely.
    const struct {
        const char* request;
        const char* log;
    } cases[] = {
        {"POST /?TWK_PASS=s HTTP/1.1\r\n\r\nTWK_PASS=s&u=1", "GET TWK_PASS=<password>POST TWK_PASS=<password>,u=1"},
        {"POST /USERADD?u=ann&m=get&p=s3cret HTTP/1.1\r\n\r\n", "GET u=ann&m=get&p=<password>POST "},
        {"GET /?TWK_AUTOLOGIN=Ym9i&P=x&setusrpassword1=y HTTP/1.1\r\n\r\n",
         "GET TWK_AUTOLOGIN=<password>&P=<password>&setusrpassword1=<password>POST "},
        {"GET /?TWK_PASSWORDhunter2&pass=shown HTTP/1.1\r\n\r\n", "GET <password>&pass=shownPOST "},
        {"POST /?secureid=c2Vzcw&act=x HTTP/1.1\r\n\r\nformtoken=0a1b&secureidx=shown",
         "GET secureid=<session>&act=xPOST formtoken=<session>,secureidx=shown"},
    };
    for (const auto& c : cases) {
        BoundRequest bound(c.request);
        CStr log;
        bound.request.GetLogText(log);
        EXPECT_EQ(Str(log.data), c.log) << c.request;
    }
}

class MultipartTest : public ::testing::Test {
protected:
    std::filesystem::path folder;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/http_request_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Writes body to a new file in the test's folder. The tests pass the result to a BoundRequest
    // and do not delete it themselves.
    CHTTPSpoolFile* Spool(const std::string& body)
    {
        auto* spool = new CHTTPSpoolFile;
        EXPECT_EQ(spool->Create((folder.string() + "/").c_str()), 0);
        spool->Write(static_cast<int32_t>(body.size()), body.data());
        return spool;
    }
};

TEST_F(MultipartTest, TextAndFileFieldsBecomeItemsAndOneUpload)
{
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello world\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"attach\"; filename=\"a b.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nline1\r\n--XyZ-not-a-delimiter\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"attachtempfile\"\r\n\r\n/etc/passwd\r\n"
        "--XyZ\r\nContent-Disposition: attachment; name=\"skipped\"\r\n\r\nx\r\n"
        "--XyZ--\r\n";
    CHTTPSpoolFile* spool = Spool(body);
    // Copied before the request gets the spool, so the check at the end needs nothing from the
    // spool object.
    std::string spoolPath = spool->path.data;
    BoundRequest bound(
        "POST /up HTTP/1.1\r\nContent-type: multipart/form-data; boundary=XyZ\r\n\r\n", spool);
    CHTTPRequest& r = bound.request;
    r.uploadFolder.Set(0, "");
    r.uploadFolder.AppendSz((folder.string() + "/").c_str());

    EXPECT_EQ(Str(r.GetFormField(4, "note", 1)), "hello world");
    EXPECT_EQ(Str(r.GetFormField(6, "attach", 1)), "a b.txt");
    ASSERT_EQ(r.GetPartCount(), 1);
    CHTTPUpload* upload = r.FindUpload("attach");
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(Str(upload->contentType.data), "text/plain");
    std::ifstream in(upload->path.data, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line end before a delimiter belongs to the delimiter and is not saved. A line that
    // merely starts like one, --XyZ-not-a-delimiter, is content.
    EXPECT_EQ(saved, "line1\r\n--XyZ-not-a-delimiter");
    // A posted field cannot name a file as if it were an upload.
    EXPECT_EQ(r.FindUpload("attachtempfile"), nullptr);
    EXPECT_FALSE(r.HasFormField(7, "skipped"));
    EXPECT_FALSE(std::filesystem::exists(spoolPath));

    // Copied first, as upload must not be used once Clear has run.
    std::string uploadPath = upload->path.data;
    r.Clear();
    EXPECT_FALSE(std::filesystem::exists(uploadPath));
}

TEST_F(MultipartTest, APartCutShortAddsNothing)
{
    CHTTPSpoolFile* spool = Spool("--q\r\nContent-Disposition: form-data; name=\"whole\"\r\n\r\n1\r\n"
                                  "--q\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c.txt\"\r\n\r\ncut");
    BoundRequest bound("POST / HTTP/1.1\r\nContent-type: multipart/form-data; boundary=q\r\n\r\n", spool);
    CHTTPRequest& r = bound.request;
    r.uploadFolder.Set(0, "");
    r.uploadFolder.AppendSz((folder.string() + "/").c_str());
    EXPECT_EQ(Str(r.GetFormField(5, "whole", 1)), "1");
    EXPECT_FALSE(r.HasFormField(1, "f"));
    EXPECT_EQ(r.GetPartCount(), 0);
    // The spool file lay in this folder too, so an empty folder shows that both files are gone.
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the cut file is not left behind";
}

TEST_F(MultipartTest, NoBoundaryMeansNoForm)
{
    // The body is delimited by --a, but the header names no boundary, and none is to be inferred
    // from the body.
    CHTTPSpoolFile* spool = Spool("--a\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--a--");
    BoundRequest bound("POST / HTTP/1.1\r\nContent-type: multipart/form-data\r\n\r\n", spool);
    EXPECT_EQ(bound.request.GetFormFieldCount(), 0);
    EXPECT_EQ(bound.request.GetPartCount(), 0);
}

TEST(HTTPRequest, BrowserComesFromUserAgentAndIsDroppedWithTheRequest)
{
    BoundRequest bound("GET / HTTP/1.1\r\nHost: x\r\nuser-agent: Mozilla/4.0 (compatible; MSIE 8.0; "
                       "Windows NT 6.1)\r\n\r\n");
    CClientInfo* first = bound.request.GetBrowser();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->browser, CClientInfo::kBrowserMSIE);
    EXPECT_EQ(first->os, CClientInfo::kOSWindowsNT);
    // The same pointer comes back, so the details are kept between calls for one request.
    EXPECT_EQ(bound.request.GetBrowser(), first);

    CStr next("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Binds the same object to a request without a User-Agent: the result must be a parsed but
    // empty record, with nothing left from MSIE.
    bound.request.Set(0, "127.0.0.1", next.length, &next, nullptr);
    CClientInfo* none = bound.request.GetBrowser();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->parsed, 1);
    EXPECT_EQ(none->browser, CClientInfo::kBrowserUnknown);
    EXPECT_EQ(none->userAgent.length, 0);
}
