// A small HTTP server for the tests: fixed pages, an echo of the body, a
// chunked answer, upload reports, a ranged file with Last-Modified, and a
// page that needs a logged-in user. serve() runs it on its own thread.
#pragma once

#include "tests/support/net/test_user_db.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_server.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "net/socket_set.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

// HandleRequest() picks the page by path, appends header and body to out->text and returns the
// status it wrote. The constructor prepares what the pages rely on: the file's content, the one
// user, the realm and the upload folder.
class TestHTTPServer : public CHTTPServer {
public:
    // In seconds since 1970 this is Sunday, 9 September 2001, 01:46:40 GMT, the date that the
    // conditional requests in the tests are built around.
    static constexpr int64_t kFileTime = 1000000000;
    std::string file = std::string(10000, 'x');
    TestUserDB users;
    int64_t clockOffset = 0;  // added to the real time

    explicit TestHTTPServer(int32_t count = 4) : CHTTPServer("http-test", count, 0)
    {
        // A repeating alphabet lets a range that is off by a few bytes show: offset 100 holds w,
        // as 100 % 26 is 22.
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<char>('a' + i % 26);
        users.Add("alice", "secret");
        userDB = &users;
        // Emptied first, because AppendSz adds to what is already there; uploadFolder below is
        // handled the same way.
        realm.Set(0, "");
        realm.AppendSz("quarn-test");
        // A folder of its own: every server empties its upload folder when
        // it is made, and test programs run side by side.
        static std::atomic<int> serial{0};
        // The process id keeps test programs apart, and the serial number keeps servers within one
        // program apart.
        std::string folder = "/tmp/quarn_http_uploads_" + std::to_string(getpid()) + "_" +
                             std::to_string(serial++) + "/";
        std::filesystem::create_directories(folder);
        uploadFolder.Set(0, "");
        uploadFolder.AppendSz(folder.c_str());
    }

    // Listens on a free port of 127.0.0.1: the port, 0 when it cannot.
    int ListenOnLoopback()
    {
        CServerSocket probe;
        const int free = ListenLoopback(probe);
        // The probe only finds a free port. It has to let go of it before StartListening() can
        // bind the same number.
        probe.Close();
        if (free == 0)
            return 0;
        SetHost("127.0.0.1");
        SetPort(free);
        return StartListening(nullptr, nullptr, nullptr, nullptr) == kListenOk ? free : 0;
    }

    ~TestHTTPServer() override
    {
        std::error_code error;
        // The overload with an error code does not report failures by throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(uploadFolder.data, error);
    }

    // The files in the upload folder.
    int UploadFiles() const
    {
        int count = 0;
        std::error_code error;
        // If the folder cannot be opened, the iterator starts out equal to the end and the count
        // is 0.
        for (auto it = std::filesystem::directory_iterator(uploadFolder.data, error);
             it != std::filesystem::directory_iterator(); ++it)
            ++count;
        return count;
    }

    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out,
                      int* needAuth) override
    {
        // Comes before url is read. The comparisons below need the bare path: a request for
        // /private?x=1 must still match /private.
        request->ParseURL();
        std::string url(request->url.data ? request->url.data : "", request->url.length);
        if (url == "/private") {
            // Without a user only the flag and the status go back; no page is written to out.
            if (!session || !session->HasUser()) {
                *needAuth = 1;
                return 401;
            }
            return Reply(out, 200, "hi " + std::string(session->user.data));
        }
        if (url == "/echo") {
            // Everything from bodyOffset to the end of raw is the body. A chunked upload is echoed
            // without its chunk framing.
            return Reply(out, 200, std::string(request->raw->data + request->bodyOffset,
                                               request->raw->length - request->bodyOffset));
        }
        if (url == "/chunked") {
            // The chunks are framed by hand: 5 bytes of hello, 6 of world with its leading space,
            // then the zero chunk that ends the body. The length argument is -1, since the framing
            // marks the end.
            WriteHTTPHeader(out->text, 200, "", -1, 0, "text/plain", 0, 28,
                            "Transfer-Encoding: chunked\r\n", 1, 0);
            out->text.AppendSz("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
            return 200;
        }
        if (url == "/upload") {
            std::string report;
            for (int i = 0; i < request->GetFormFieldCount(); ++i)
                report += std::string(request->GetFormFieldAt(i)) + "\n";
            for (int i = 0; i < request->GetPartCount(); ++i) {
                // The size is measured on the stored file itself, while the request that owns it
                // still exists.
                CHTTPUpload* upload = request->GetPart(i);
                report += std::string("upload ") + upload->fieldName.data + " " +
                          upload->fileName.data + " " + std::to_string(FileSize(upload->path.data)) +
                          "\n";
            }
            return Reply(out, 200, report);
        }
        if (url == "/file")
            return ServeFile(request, out);
        return Reply(out, 404, "no such page");
    }

    int64_t Now() const override { return CHTTPServer::Now() + clockOffset; }

    int ServeFile(CHTTPRequest* request, CSendBuffer* out)
    {
        // Compared with >=, so a client whose date equals the file's time gets the 304 as well.
        int64_t since = ParseHTTPDate(request->GetHeader(18, "If-Modified-Since:"));
        if (since >= kFileTime) {
            WriteHTTPHeader(out->text, 304, "", -1, kFileTime, nullptr, 1, 0, nullptr, 1, 0);
            return 304;
        }
        CHTTPRanges* ranges = ParseRangeHeader(request->GetHeader(6, "Range:"), nullptr);
        CHTTPResponseHeader header;
        header.minorVersion = 1;
        header.contentLength = static_cast<int64_t>(file.size());
        header.lastModified = kFileTime;
        header.cacheable = 1;
        header.acceptRanges.AppendSz("bytes");
        header.ranges = ranges;
        header.Write(out->text);
        if (ranges) {
            // Only the first range is served. For the last five bytes first is -5: it becomes 9995
            // and last 9999. A negative or too large last is cut to 9999. Both ends count, hence
            // the + 1 in the length: 100 to 109 gives 10.
            int64_t first = ranges->front().first, last = ranges->front().second;
            int64_t total = static_cast<int64_t>(file.size());
            if (first < 0) {
                first += total;
                last = total - 1;
            } else if (last < 0 || last >= total) {
                last = total - 1;
            }
            out->text.Append(static_cast<int32_t>(last - first + 1), file.data() + first);
            delete ranges;
        } else {
            out->text.Append(static_cast<int32_t>(file.size()), file.data());
        }
        return ranges ? 206 : 200;
    }

    // The length in the header is taken from the very body that is appended after it, so the
    // client can find the end of the answer and keep the connection.
    static int Reply(CSendBuffer* out, int status, const std::string& body)
    {
        WriteHTTPHeader(out->text, status, "", static_cast<int64_t>(body.size()), 0, "text/plain",
                        0, 0, nullptr, 1, 0);
        out->text.Append(static_cast<int32_t>(body.size()), body.data());
        return status;
    }

    // Gives -1 for a file that cannot be opened, so a lost upload shows up in the report as a
    // wrong size.
    static long FileSize(const char* path)
    {
        FILE* f = fopen(path, "rb");
        if (!f)
            return -1;
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fclose(f);
        return size;
    }
};
