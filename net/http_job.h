// One download or upload of the HTTP job client: a network job whose
// request and response live in its CHTTPClientRequest (response body to a
// file), with the download policy that says which targets it may reach,
// a cap on the response body, and the multipart upload of the files its
// operations name. Users derive from it to act on completion and failure,
// or give it a handler.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/sz_buf.h"
#include "net/download_policy.h"
#include "net/http_client_request.h"
#include "net/http_job_handler.h"
#include "net/http_upload_op.h"
#include "net/net_job.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Credential mechanisms of a job: "Authorization: Basic" on every request,
// or Digest, answering the server's challenge (the value the HTTP client
// answers Digest with).
inline constexpr int kHTTPAuthBasic = 256;
inline constexpr int kHTTPJobAuthDigest = 128;

// Results of CHTTPJob::GetNextRequestData.
enum HTTPRequestPiece : int {
    kRequestComplete = 0,  // the last piece was appended
    kRequestMore = 1,      // more pieces follow
    kRequestFault = -1,    // the body could not be sent as announced
};

class CHTTPJob : public CNetJob<CHTTPJob, CHTTPUploadOp> {
public:
    static constexpr int32_t kStreamPiece = 1048576;  // body stream bytes per piece
    static constexpr int32_t kFilePiece = 65536;      // upload file bytes per piece
    static constexpr int64_t kDefaultMaxBody = 268435456;
    static constexpr int kStatusRestarted = 5;

    CStr localName;            // the user's name, or "tmp_<url hash>_<random>"
    void* creator = nullptr;   // the object that made the job; not owned
    int requestFormatted = 0;  // the request head has been produced
    CHTTPClientRequest request;
    CSZBuf localFile;          // where the body goes; empty: a temporary file
    int redirectCount = 0;
    CHTTPJobHandler* handler = nullptr;  // not owned
    int policy = kDownloadConfigured;    // DownloadPolicy
    int64_t maxBodyBytes = kDefaultMaxBody;  // a longer response body fails the job
    int digestAnswers = 0;   // requests that carried a Digest answer
    int digestProbed = 0;    // a bodyless request asked for the challenge

    // Sets the URL (SetURL), the local name (given, or made from the URL)
    // and the local file (when given); the body goes to a file.
    CHTTPJob(void* creator, const char* url, const char* localName, const char* localFile);
    ~CHTTPJob() override;

    // Takes "http://", "https://" or "webcal://" URLs, or "host[:port]/path"
    // (SplitWebURL): sets the endpoint (port 80, 443 for https), the Host
    // header and the path (WebRequestPath: control bytes, bytes above 126
    // and blanks escaped; "/" when none; no fragment). False, changing
    // nothing, when IsServerURL refuses it: another scheme, an empty host,
    // a host with other than letters, digits, '-', '.' and '_' (so no user
    // part), or a port outside 1-65535.
    bool SetURL(const char* url);
    // Adds a file to send in the multipart upload.
    void AddUpload(const char* path);
    // Forgets the login and drops the Authorization and Cookie headers: the
    // job is about to talk to another host.
    void DropCredentials();

    // Hooks of the events; nothing here.
    virtual void OnData() {}
    virtual void OnCompleted() {}
    virtual void OnFailed(int flag, int code, const char* text) {}
    // The hook of event, then the handler.
    void RaiseEvent(int event, int code = 0, const char* text = nullptr);

    // Appends the next piece of the request to out: the head first (an
    // upload job's method becomes POST, with a multipart Content-Type of a
    // random boundary and the body's Content-Length), then the body stream
    // in pieces of kStreamPiece, or each upload file's section in pieces
    // of kFilePiece and the closing boundary. A file that cannot be opened
    // sends an empty section; a file that shrank after the head announced
    // its size is a fault.
    virtual int GetNextRequestData(CStr& out);
    // Ready to send again (after a redirect): request not formatted, its
    // response reset, status kStatusRestarted, uploads from the first.
    void Restart();
    // The multipart boundary of the current upload (empty before the head).
    const std::string& Boundary() const { return boundary; }
    // Closes the upload file being sent, if any.
    void CloseUploadFile();

private:
    // Sizes the sections and sets the upload's headers.
    void PrepareUpload();
    // The opening of the section of op.
    void AppendSectionHead(CStr& out, const CHTTPUploadOp& op) const;

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> uploadFile;
    std::string boundary;
    std::vector<int64_t> uploadSizes;  // per operation; -1 skipped
    int64_t uploadLeft = 0;            // bytes of the open file still to send
    int32_t streamPosition = 0;
};
