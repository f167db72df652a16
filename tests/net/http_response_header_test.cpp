/*
 * Checks the text of HTTP answers: status phrases, header fields, byte ranges, the error page,
 * dates, and lines inserted into an answer already written. Most tests let the code write into a
 * CStr and compare it through Text, driven by tables that hold each input beside its expected
 * output. A CHTTPResponseHeader is filled through its fields and then written, while
 * WriteHTTPHeader takes everything as arguments. SetResponseConnection also needs a CHTTPRequest
 * and a CSendBuffer, since it weighs what the request asks and sets flags on the buffer.
 */
#include "net/http_response_header.h"

#include "net/http_request.h"
#include "net/send_buffer.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <string>

// With withCode the number and a space precede the phrase. A number without a phrase, such as 418
// or 999, still gives "Unknown" and not an empty text; -1 has a phrase of its own.
TEST(HTTPStatusText, PhrasesAndTheirGaps)
{
    struct Case {
        int status;
        int withCode;
        const char* expected;
    } cases[] = {
        {200, 1, "200 OK"},
        {204, 0, "No new content"},
        {600, 0, "Unknown"},
        {999, 0, "Unknown"},
        {-1, 0, "Connect failed"},
        {418, 1, "418 Unknown"},
        // The WebDAV answers.
        {207, 1, "207 Multi-Status"},
        {412, 1, "412 Precondition Failed"},
        {423, 1, "423 Locked"},
        {424, 1, "424 Failed Dependency"},
        {507, 1, "507 Insufficient Storage"},
    };
    for (const Case& c : cases) {
        CStr out;
        HTTPStatusText(c.status, out, c.withCode);
        EXPECT_EQ(Text(out), c.expected) << c.status;
    }
}

// Both ends of a range are included. Of 10000 bytes, -500 means the last 500, from 10000 - 500 =
// 9500 to 9999; 100- runs to 9999 and has 9999 - 100 + 1 = 9900 bytes. Content-Length is that of
// the range, not of the whole.
TEST(HTTPResponseHeader, RangesDescribeTheFirstPairWithStatus206)
{
    struct Case {
        const char* range;
        const char* contentRange;
        const char* length;
    } cases[] = {
        {"bytes=-500", "Content-Range: bytes 9500-9999/10000\r\n", "Content-Length: 500\r\n"},
        {"bytes=100-", "Content-Range: bytes 100-9999/10000\r\n", "Content-Length: 9900\r\n"},
        {"bytes=0-99, 200-300", "Content-Range: bytes 0-99/10000\r\n", "Content-Length: 100\r\n"},
    };
    for (const Case& c : cases) {
        CHTTPRanges* ranges = ParseRangeHeader(c.range, nullptr);
        ASSERT_NE(ranges, nullptr);
        CHTTPResponseHeader header;
        header.minorVersion = 1;
        header.contentLength = 10000;
        // No status is set here: having ranges is enough to make the answer a 206.
        header.ranges = ranges;
        CStr out;
        header.Write(out);
        std::string text = Text(out);
        EXPECT_EQ(text.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << c.range;
        EXPECT_NE(text.find(c.contentRange), std::string::npos) << text;
        EXPECT_NE(text.find(c.length), std::string::npos) << text;
        // The parsed list is the caller's to delete. The header still holds the pointer, so it
        // must not be written again after this.
        delete ranges;
    }
    CHTTPRanges* two = ParseRangeHeader("bytes=0-99, 200-300", nullptr);
    ASSERT_EQ(two->size(), 2u);
    // Parsing keeps every pair, though the header above described just the first.
    EXPECT_EQ((*two)[1], std::make_pair(int64_t{200}, int64_t{300}));
    delete two;
    // An empty range text gives null, not an empty list.
    EXPECT_EQ(ParseRangeHeader("", nullptr), nullptr);
}

TEST(HTTPResponseHeader, WritesFieldsInOrderAndTheErrorPageAsBody)
{
    CStr out;
    // With a length of -2 the error page becomes the body, and Content-Length gives the page's
    // real size. The time 1000000000 is the Last-Modified looked for below.
    WriteHTTPHeader(out, 404, "/x", -2, 1000000000, "text/html", 0, 0, nullptr, 1, 1);
    std::string text = Text(out);
    size_t status = text.find("HTTP/1.1 404 Not Found\r\n");
    size_t date = text.find("Date: ");
    size_t modified = text.find("Last-Modified: Sun, 9 Sep 2001 01:46:40 GMT\r\n");
    size_t length = text.find("Content-Length: ");
    size_t type = text.find("Content-Type: text/html; charset=utf-8\r\n");
    size_t cache = text.find("Cache-Control: no-cache\r\nExpires: ");
    size_t connection = text.find("Connection: close\r\n\r\n");
    ASSERT_EQ(status, 0u);
    // A field that is not found has the position npos, the largest size_t, so it fails against the
    // field expected after it.
    EXPECT_LT(date, modified);
    EXPECT_LT(modified, length);
    EXPECT_LT(length, type);
    EXPECT_LT(type, cache);
    EXPECT_LT(cache, connection);
    CStr page;
    int32_t pageLength = HTTPErrorPage(404, page);
    // The page is built a second time on its own; the answer must end in exactly those bytes.
    EXPECT_EQ(text.substr(text.size() - pageLength), Text(page));
    EXPECT_NE(text.find("Content-Length: " + std::to_string(pageLength) + "\r\n"),
              std::string::npos);
    EXPECT_NE(Text(page).find("<h1>\r\n404 Not Found\r\n</h1>"), std::string::npos);
    EXPECT_NE(Text(page).find("charset=utf-8"), std::string::npos);
    // The page is HTML whatever type, or none, its writer named: a browser
    // told not to sniff shows it as a page, not as its source.
    for (const char* named : {static_cast<const char*>(nullptr), "text/plain", "text/html"}) {
        CStr typed;
        WriteHTTPHeader(typed, 400, "/x", -2, -1, named, 0, 0, nullptr, 1, 0);
        const std::string head = Text(typed);
        EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
        // The first and the last match being the same means the field is written once, not once
        // for the named type and again for the page.
        EXPECT_EQ(head.find("Content-Type:"), head.rfind("Content-Type:")) << head;
    }
}

TEST(HTTPResponseHeader, DigestChallengeLine)
{
    CHTTPResponseHeader header;
    // The call sets the status and puts the finished line, line end included, into extraHeaders,
    // so nothing has to be written out to check it.
    header.SetAuthenticate(1, "quarn", "", "N", "N", 1);
    EXPECT_EQ(header.status, 401);
    EXPECT_EQ(Text(header.extraHeaders),
              "WWW-Authenticate: Digest realm=\"quarn\", nonce=\"N\", qop=\"auth,auth-int\", "
              "opaque=\"N\", stale=\"true\", algorithm=\"MD5\"\r\n");
}

TEST(HTTPResponseHeader, ConnectionFollowsWhatTheRequestAsks)
{
    struct Case {
        const char* request;
        // True when the client can tell where the answer ends without the connection being closed.
        bool framed;
        bool bodyPending;
        const char* connection;
        // This is 1 just for the HTTP/1.0 client that is granted keep-alive. An HTTP/1.1
        // connection that stays open has 0 here and in closeAfterSend.
        int keepAlive;
        int closeAfterSend;
    } const cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, false, "", 0, 0},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", true, false, "close", 0, 1},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", true, false, "close", 0, 1},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true, false, "", 0, 0},
        {"GET / HTTP/1.0\r\n\r\n", true, false, "close", 0, 1},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, false, "keep-alive", 1, 0},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", true, false, "close", 0, 1},
        // No length: only the close ends the answer.
        {"GET / HTTP/1.1\r\n\r\n", false, false, "close", 0, 1},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, false, "close", 0, 1},
        // A body left unread stands where the next request would begin.
        {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", true, true, "close", 0, 1},
    };
    for (const Case& c : cases) {
        CStr raw(c.request);
        CHTTPRequest request;
        request.Set(0, "127.0.0.1", raw.length, &raw, nullptr);
        request.bodyPending = c.bodyPending;
        CHTTPResponseHeader header;
        // Old text is put in first to show that the call replaces it, even where the right value
        // is empty.
        header.connection.AppendSz("stale");
        CSendBuffer out;
        SetResponseConnection(&request, c.framed, header, &out);
        EXPECT_EQ(Text(header.connection), c.connection) << c.request;
        EXPECT_EQ(out.keepAlive, c.keepAlive) << c.request;
        EXPECT_EQ(out.closeAfterSend, c.closeAfterSend) << c.request;
    }
}

TEST(HTTPDate, RoundTripsAndRejectsOtherText)
{
    CStr out;
    AppendHTTPDate(out, 784111777);
    // The day is written without a leading zero, while the parser below accepts 06. Text that is
    // no date gives -1.
    EXPECT_EQ(Text(out), "Sun, 6 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(ParseHTTPDate("yesterday"), -1);
}

// The text of a second is kept between calls: every second asked for, in
// any order (a Date, the Expires a second before it, a Last-Modified long
// ago), gets its own text, never the one kept for another.
TEST(HTTPDate, EachSecondGetsItsOwnTextInAnyOrder)
{
    // 786703777 is exactly 30 days after 784111777, so it has the same time of day on another
    // date; a kept text matched by the time of day alone would fail. -1 lies before 1970, and
    // 2147483647 is the last second a signed 32-bit count can hold.
    const struct {
        int64_t time;
        const char* text;
    } cases[] = {
        {784111777, "Sun, 6 Nov 1994 08:49:37 GMT"},   {784111776, "Sun, 6 Nov 1994 08:49:36 GMT"},
        {784111777, "Sun, 6 Nov 1994 08:49:37 GMT"},   {784111778, "Sun, 6 Nov 1994 08:49:38 GMT"},
        {784111776, "Sun, 6 Nov 1994 08:49:36 GMT"},   {784111777, "Sun, 6 Nov 1994 08:49:37 GMT"},
        {786703777, "Tue, 6 Dec 1994 08:49:37 GMT"},   {784111777, "Sun, 6 Nov 1994 08:49:37 GMT"},
        {0, "Thu, 1 Jan 1970 00:00:00 GMT"},           {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {2147483647, "Tue, 19 Jan 2038 03:14:07 GMT"}, {784111778, "Sun, 6 Nov 1994 08:49:38 GMT"},
    };
    for (const auto& c : cases) {
        CStr out;
        // Text already there shows that the date is appended and does not replace it.
        out.AppendSz("Date: ");
        AppendHTTPDate(out, c.time);
        EXPECT_EQ(Text(out), std::string("Date: ") + c.text) << c.time;
    }
}

// Slashes on both sides of the join become one, and a missing one is added, even after an empty
// path. A trailing separator is added only if the part does not already end in one, so "/b/" stays
// "/b/".
TEST(AppendPathPart, ExactlyOneSeparatorBetweenPieces)
{
    struct Case {
        const char* path;
        const char* part;
        int trailing;
        const char* expected;
    } cases[] = {
        {"/a/", "/b", 0, "/a/b"}, {"/a", "b", 1, "/a/b/"}, {"", "b", 0, "/b"},
        {"/a", "/b/", 1, "/a/b/"},
    };
    for (const Case& c : cases) {
        CStr path(c.path);
        AppendPathPart(path, c.part, c.trailing, '/');
        EXPECT_EQ(Text(path), c.expected) << c.path << " + " << c.part;
    }
}

// Header lines go right after the status line of the answer that begins at
// the offset given, whatever precedes it; without a whole status line there
// nothing changes.
TEST(InsertHeaderLines, AfterTheStatusLineOfTheAnswerAtItsOffset)
{
    struct Case {
        std::string before;
        // "tail of the last" and its line end take 16 + 2 = 18 bytes, so 18 is where the second
        // answer begins. The last two rows lie outside the text: 20 is past its 19 bytes, and -1
        // is before its start.
        int32_t from;
        const char* lines;
        std::string after;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 0, "X: y\r\nZ: w\r\n",
         "HTTP/1.1 200 OK\r\nX: y\r\nZ: w\r\nA: 1\r\n\r\nbody"},
        {"tail of the last\r\nHTTP/1.1 404 Not Found\r\n\r\n", 18, "X: y\r\n",
         "tail of the last\r\nHTTP/1.1 404 Not Found\r\nX: y\r\n\r\n"},
        {"HTTP/1.1 200 OK", 0, "X: y\r\n", "HTTP/1.1 200 OK"},
        {"HTTP/1.1 200 OK\r\n\r\n", 0, "", "HTTP/1.1 200 OK\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\n\r\n", 20, "X: y\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\n\r\n", -1, "X: y\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
    };
    for (const Case& c : cases) {
        CStr response;
        response.Append(static_cast<int32_t>(c.before.size()), c.before.data());
        InsertHeaderLines(response, c.from, c.lines);
        EXPECT_EQ(Text(response), c.after) << c.before;
        // The insertion moves the rest of the text along, and the closing zero has to move with it
        // for code that reads data as a C string.
        EXPECT_EQ(response.data[response.length], '\0');
    }
}
