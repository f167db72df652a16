// The multipart reader over both framings, fed whole and byte by byte.
#include "net/archiveproto/archive_proto.h"
#include "net/multipart_reader.h"

#include <gtest/gtest.h>

namespace {

// One file as the tests build it and as the reader hands it over. The defaulted comparison covers
// name and bytes, so whole lists of parts can be checked with a single EXPECT_EQ.
struct UploadPart {
    std::string name;
    std::string bytes;
    bool operator==(const UploadPart&) const = default;
};

// A sink that gathers the parts and checks the order of the calls. BeginPart sets open and EndPart
// clears it, so a nested part, data outside a part or a second end fails the test at the call
// itself.
class CCollectParts : public CMultipartSink {
public:
    std::vector<UploadPart> parts;
    bool open = false;
    int BeginPart(std::string_view headers) override
    {
        EXPECT_FALSE(open);
        open = true;
        std::string fileName;
        MultipartDispositionParam(headers, "filename", fileName);
        // The result of the lookup is not needed: a part without a filename parameter is kept
        // under an empty name.
        parts.push_back({fileName, ""});
        return 0;
    }
    int PartData(const char* data, size_t length) override
    {
        EXPECT_TRUE(open);
        parts.back().bytes.append(data, length);
        return 0;
    }
    int EndPart() override
    {
        EXPECT_TRUE(open);
        open = false;
        return 0;
    }
};

// Parses body fed in pieces of step bytes (0: whole); the result of Finish.
int ParseUpload(const std::string& body, std::string_view boundary, bool oldFraming, size_t step,
                std::vector<UploadPart>& parts)
{
    CCollectParts sink;
    CMultipartReader parser(boundary, oldFraming, sink);
    // With step 0 the whole body is one piece. An empty body then gives a size of 0, but the loop
    // ends before its first pass, so at never has to advance by nothing.
    size_t size = step ? step : body.size();
    int rc = kMultipartMore;
    // A body of 10 bytes with step 7 is fed as 7 and then 3 bytes. Any result but kMultipartMore
    // ends the feeding, and whatever is left of the body stays unread.
    for (size_t at = 0; at < body.size() && rc == kMultipartMore; at += size)
        rc = parser.Feed(body.data() + at, std::min(size, body.size() - at));
    // Finish is asked only while the reader still wants more; a result that Feed has already
    // settled is returned as it is.
    if (rc == kMultipartMore)
        rc = parser.Finish();
    // The parts are copied whatever the result was, so a caller can also look at what a refused
    // body had delivered.
    parts = sink.parts;
    return rc;
}

// Each delimiter is preceded by two line ends that belong to the framing and not to the file, and
// the file name is written without quotes or a semicolon.
std::string OldFraming(const std::vector<UploadPart>& parts)
{
    std::string body;
    for (const UploadPart& part : parts)
        body += "\r\n\r\n---------HTTPBoundary\r\nContent-Disposition: form-data filename=" + part.name + "\r\n\r\n" +
                part.bytes;
    return body + "\r\n\r\n---------HTTPBoundary--\r\n";
}

// The line end written after a part's bytes belongs to the next delimiter. A file that itself ends
// in a line end is therefore followed by two, and only the second may be dropped.
std::string Multipart(const std::vector<UploadPart>& parts, const std::string& boundary)
{
    std::string body;
    for (const UploadPart& part : parts)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + part.name +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + part.bytes + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

}  // namespace

TEST(MultipartReader, BothFramingsGiveEveryPartByteForByteHoweverTheBodyIsCut)
{
    // These contents look like the start of a delimiter or end in the middle of one. The binary
    // part gives its length of 6 because it begins with a zero byte, at which a plain literal
    // would end.
    std::vector<UploadPart> parts = {
        {"a.twml", "first\r\nwith lines\r\n"},
        {"empty.twml", ""},
        {"crlf.twml", "\r\n\r\n"},
        {"near.twml", "-------HTTPBoundary but not on a line of its own\r\n--"},
        {"binary.twml", std::string("\0\xff\r\n-\r", 6)},
    };
    const std::string boundary = "q7Zr-boundary";
    // Steps of 1 and 2 split each delimiter over several calls, so the reader has to carry a
    // half-seen one from one Feed to the next.
    for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(64)}) {
        std::vector<UploadPart> got;
        EXPECT_EQ(ParseUpload(OldFraming(parts), kArchiveOldBoundary, true, step, got), kMultipartComplete) << step;
        EXPECT_EQ(got, parts) << "old framing, step " << step;
        EXPECT_EQ(ParseUpload(Multipart(parts, boundary), boundary, false, step, got), kMultipartComplete) << step;
        EXPECT_EQ(got, parts) << "multipart, step " << step;
    }
}

TEST(MultipartReader, AFileHoldingTheOldDelimiterLineSurvivesOnlyInMultipart)
{
    UploadPart part{"d.twml", "before\r\n\r\n---------HTTPBoundary\r\nafter"};
    std::vector<UploadPart> got;
    EXPECT_EQ(ParseUpload(Multipart({part}, "xYz"), "xYz", false, 3, got), kMultipartComplete);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], part);
    // The old framing has no way to tell: the file is cut at the line.
    EXPECT_NE(ParseUpload(OldFraming({part}), kArchiveOldBoundary, true, 0, got), kMultipartComplete);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].bytes, "before");
}

TEST(MultipartReader, RefusesBrokenBodies)
{
    struct Case {
        const char* what;
        std::string body;
        int expected;
    } cases[] = {
        {"no closing delimiter", "--b\r\n\r\ndata", kMultipartTruncated},
        {"nothing", "", kMultipartTruncated},
        // A line that only begins with the delimiter is no delimiter line:
        // all this is preamble, as python's email parser reads it.
        {"junk after the delimiter", "--bX\r\n\r\ndata\r\n--b--", kMultipartComplete},
        {"blanks without a line end", "--b" + std::string(CMultipartReader::kMaxPartHeader + 10, ' '),
         kMultipartMalformed},
        {"header block too long", "--b\r\nX: " + std::string(CMultipartReader::kMaxPartHeader + 10, 'a'),
         kMultipartMalformed},
        {"padding then the parts", "preamble\r\n--b \t\r\n\r\nok\r\n--b--", kMultipartComplete},
        {"closing delimiter right at the end", "--b\r\n\r\nok\r\n--b--", kMultipartComplete},
    };
    for (const Case& c : cases) {
        // Only the result is compared here. The body with junk after its first delimiter counts as
        // complete because its last line is a proper closing delimiter.
        std::vector<UploadPart> got;
        EXPECT_EQ(ParseUpload(c.body, "b", false, 0, got), c.expected) << c.what;
    }
}

TEST(MultipartReader, FileNamesComeFromTheDisposition)
{
    struct Case {
        const char* headers;
        const char* name;
    } cases[] = {
        {"Content-Disposition: form-data filename=c:\\q\\a.twml", "c:\\q\\a.twml"},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x y.twml\"", "x y.twml"},
        {"content-disposition: form-data; filename=z.twml; size=3", "z.twml"},
        {"Content-Type: text/plain\r\nContent-Disposition: form-data; myfilename=no", ""},
        {"Content-Type: text/plain", ""},
    };
    for (const Case& c : cases) {
        std::string name;
        // The lookup must return true exactly when a name is expected. The cases also hold that
        // the header name matches in any case, that a semicolon ends an unquoted value, and that
        // myfilename is not filename.
        EXPECT_EQ(MultipartDispositionParam(c.headers, "filename", name), *c.name != 0) << c.headers;
        EXPECT_EQ(name, c.name) << c.headers;
    }
}
