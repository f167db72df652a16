/*
 * Builds the request of one HTTP job and hands it out in pieces. The first call of
 * GetNextRequestData produces the head, after PrepareUpload has fixed the boundary and the size of
 * each section; later calls send the body stream or the upload files, continuing from currentOp,
 * streamPosition and uploadLeft. The body must match the Content-Length already announced, so a
 * file that falls short of its recorded size ends in a fault. Restart rewinds this state, and the
 * next call makes a new head.
 */
#include "net/http_job.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/checksum.h"
#include "net/net_result.h"
#include "net/web_url.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr const char* kSectionStart = "\r\n\r\n--";
constexpr const char* kDisposition = "Content-Disposition: form-data filename=";

// One generator per thread, seeded on first use, so calls need no lock.
uint32_t RandomNumber()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    return generator();
}

// The file's name as a section names it: the part after the last separator,
// with control bytes and quotes made harmless.
std::string UploadName(const char* path)
{
    // Both separators count on every platform: "a/b\c.txt" yields "c.txt". Replacing quotes and
    // line breaks keeps the name within its one header line.
    const char* name = path;
    for (const char* at = path; *at; ++at)
        if (*at == '\\' || *at == '/')
            name = at + 1;
    std::string text(name);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == 0x7f)
            c = '_';
    return text;
}

// Only regular files have a size here; a directory or a path that stat cannot read gives
// kNetFailed, which PrepareUpload counts as 0 bytes.
int64_t FileSize(const char* path)
{
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return kNetFailed;
    return info.st_size;
}

}  // namespace

CHTTPJob::CHTTPJob(void* owner, const char* url, const char* name, const char* file)
    : creator(owner)
{
    request.mode = 1;
    if (name && *name) {
        localName.Set(static_cast<int32_t>(std::strlen(name)), name);
    } else {
        localName.Set(0, "");
        localName.AppendFormat("tmp_%u_%u", HashString(url ? url : "", 1, 4294967295u),
                               RandomNumber() % 65535);
    }
    if (file && *file)
        localFile.Set(static_cast<uint32_t>(std::strlen(file)), file);
    SetURL(url);
}

CHTTPJob::~CHTTPJob() = default;

bool CHTTPJob::SetURL(const char* url)
{
    if (!url)
        return false;
    // The check comes before the first change, so a refused URL leaves endpoint, Host header and
    // path as they were.
    const WebURL parts = SplitWebURL(url);
    if (!IsServerURL(parts))
        return false;
    endpoint.Set(std::string(parts.host).c_str(), parts.port, parts.Secure() ? 1 : 0);
    request.SetHTTPHeaderSz("Host", std::string(parts.hostText).c_str());
    request.SetPath(WebRequestPath(parts).c_str());
    return true;
}

void CHTTPJob::AddUpload(const char* path)
{
    AddOp(std::make_unique<CHTTPUploadOp>(path));
}

// The header has to go as well as the login: an earlier head may have stored a Basic Authorization
// value in the request, which would otherwise be sent again.
void CHTTPJob::DropCredentials()
{
    credentials.Set(0, nullptr, nullptr, 0, nullptr);
    request.RemoveHeader("Authorization");
    request.RemoveHeader("Cookie");
}

// Code and text reach only the OnFailed hook; the handler gets the event and the job, and runs
// after the hook.
void CHTTPJob::RaiseEvent(int event, int code, const char* text)
{
    if (event == kHTTPJobData)
        OnData();
    else if (event == kHTTPJobCompleted)
        OnCompleted();
    else if (event == kHTTPJobFailed)
        OnFailed(0, code, text);
    if (handler)
        handler->OnEvent(event, this);
}

void CHTTPJob::AppendSectionHead(CStr& out, const CHTTPUploadOp& op) const
{
    out.AppendSz(kSectionStart);
    out.Append(static_cast<int32_t>(boundary.size()), boundary.data());
    out.AppendSz("\r\n");
    out.AppendSz(kDisposition);
    std::string name = UploadName(op.path.data);
    out.Append(static_cast<int32_t>(name.size()), name.data());
    out.AppendSz("\r\n\r\n");
}

void CHTTPJob::PrepareUpload()
{
    request.SetMethod("POST");
    char random[24];
    std::snprintf(random, sizeof random, "%08x%08x", RandomNumber(), RandomNumber());
    boundary = std::string("-------HTTPBoundary") + random;
    // The -1 stays for operations without a path, which are left out of the total here and skipped
    // when sending.
    uploadSizes.assign(OpCount(), -1);
    int64_t total = 0;
    for (int32_t i = 0; i < OpCount(); ++i) {
        CHTTPUploadOp* op = GetOp(i);
        if (op->path.length == 0)
            continue;
        // The head is built by the same function that later sends it, so the counted and the sent
        // bytes agree.
        CStr head;
        head.Set(0, "");
        AppendSectionHead(head, *op);
        int64_t size = FileSize(op->path.data);
        uploadSizes[i] = size < 0 ? 0 : size;
        total += head.length + uploadSizes[i];
    }
    // The 4 is the closing "--" and CR LF. With a boundary of 19 fixed and 16 random characters
    // the ending takes 6 + 35 + 4 = 45 bytes.
    total += std::strlen(kSectionStart) + boundary.size() + 4;
    std::string type = "multipart/form-data; boundary=" + boundary;
    request.SetContentType(type.c_str());
    request.SetHTTPHeaderSz("Content-Length", std::to_string(total).c_str());
}

void CHTTPJob::CloseUploadFile()
{
    uploadFile.reset();
    uploadLeft = 0;
}

int CHTTPJob::GetNextRequestData(CStr& out)
{
    const bool uploads = OpCount() > 0;
    if (!requestFormatted) {
        if (uploads)
            PrepareUpload();
        // Must precede Format, which writes the headers out. User joe with password x encodes
        // "joe:x".
        if (credentials.mechanism == kHTTPAuthBasic && credentials.user.length > 0) {
            std::string login = std::string(credentials.user.data) + ":" +
                                (credentials.password.data ? credentials.password.data : "");
            char* encoded = nullptr;
            Base64Encode(login.data(), static_cast<int32_t>(login.size()), &encoded, 0);
            std::string value = std::string("Basic ") + (encoded ? encoded : "");
            std::free(encoded);
            request.SetHTTPHeaderSz("Authorization", value.c_str());
        }
        request.Format(endpoint.host.data ? endpoint.host.data : "", out);
        requestFormatted = 1;
        currentOp = 0;
        streamPosition = 0;
        CloseUploadFile();
        return uploads || request.bodyStream ? kRequestMore : kRequestComplete;
    }
    if (!uploads) {
        if (!request.bodyStream)
            return kRequestComplete;
        int32_t available = 0;
        const char* data = request.bodyStream->GetRange(streamPosition, kStreamPiece, &available);
        if (data && available > 0) {
            out.Append(available, data);
            streamPosition += available;
        }
        // A full piece may have more behind it, a short one is the last. A body of exactly
        // kStreamPiece bytes therefore takes one more call, which appends nothing.
        return data && available >= kStreamPiece ? kRequestMore : kRequestComplete;
    }
    for (;;) {
        CHTTPUploadOp* op = GetCurrentOp();
        if (!op) {
            out.AppendSz(kSectionStart);
            out.Append(static_cast<int32_t>(boundary.size()), boundary.data());
            out.AppendSz("--\r\n");
            return kRequestComplete;
        }
        // An operation added after the head has no recorded size and is skipped, since
        // Content-Length does not cover it.
        int64_t size = currentOp < static_cast<int32_t>(uploadSizes.size()) ? uploadSizes[currentOp] : -1;
        if (op->path.length == 0 || size < 0) {
            CloseUploadFile();
            currentOp++;
            continue;
        }
        // No open file means the section has not begun, so its head goes out together with the
        // first piece.
        if (!uploadFile) {
            AppendSectionHead(out, *op);
            uploadFile.reset(std::fopen(op->path.data, "rb"));
            uploadLeft = size;
            if (!uploadFile) {
                op->SetError(-1, "Couldn't open file", -1);
                // Bytes already announced cannot be taken back, so a file that had a size and no
                // longer opens is a fault. One counted as 0 bytes leaves an empty section and the
                // upload goes on.
                if (size > 0)
                    return kRequestFault;
                currentOp++;
                return kRequestMore;
            }
        }
        // Bounded by the announced size, not the file's end: a file that has grown since sends
        // only its recorded bytes. 150000 bytes go as 65536, 65536 and 18928.
        int32_t wanted = static_cast<int32_t>(std::min<int64_t>(kFilePiece, uploadLeft));
        if (wanted > 0) {
            // Kept as an offset because growing may move the buffer.
            int32_t start = out.length;
            if (!out.GrowFor(wanted))
                return kRequestFault;
            size_t got = std::fread(out.data + start, 1, wanted, uploadFile.get());
            out.length = start + static_cast<int32_t>(got);
            out.data[out.length] = 0;
            if (static_cast<int32_t>(got) < wanted)
                return kRequestFault;
            uploadLeft -= wanted;
        }
        // An empty file gets here in the call that sent its section head, without a read.
        if (uploadLeft == 0) {
            CloseUploadFile();
            op->status = kJobFinished;
            currentOp++;
        }
        return kRequestMore;
    }
}

void CHTTPJob::Restart()
{
    requestFormatted = 0;
    request.ResetResponse();
    status = kStatusRestarted;
    currentOp = 0;
    streamPosition = 0;
    CloseUploadFile();
}
