/*
 * Carries one HTTP job at a time over a client connection whose state machine goes from connect to
 * request to finished. SendCommand puts the request into the send buffer; ReadResponse takes the
 * received bytes through ReadHeader and TakeBody, and HandleResponse passes the result to
 * CompleteResponse, which chooses between a Digest answer, a redirect and delivery. The job is
 * detached with ReleaseJob before the client gets it back. The fields that describe the response
 * (status, lengths, decoder, output, failure text) are shared by these steps and must be cleared
 * with ResetResponseState before another response is read.
 */
#include "net/http_client_connection.h"

#include "core/xml/xml_writer.h"
#include "foundation/files/folders.h"
#include "foundation/files/unique_name.h"
#include "foundation/text/search.h"
#include "foundation/text/string_trim.h"
#include "net/download_policy.h"
#include "net/host_lookup.h"
#include "net/http_client.h"
#include "net/http_digest_answer.h"
#include "net/http_job.h"
#include "net/http_job_client.h"
#include "net/net_result.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Feeds the job's request pieces to the send buffer after the head.
class CJobRequestSource : public CSendSource {
public:
    // fault points at the connection's requestFault, so it must stay valid as long as this source
    // is in use.
    CJobRequestSource(CHTTPJob* job, int* fault) : job(job), fault(fault) {}

    // Returns 1 when buffer holds bytes to send and 0 at the end of the request or on a fault.
    int Fill(CStr& buffer) override
    {
        if (done)
            return 0;
        int piece = job->GetNextRequestData(buffer);
        if (piece == kRequestFault) {
            *fault = 1;
            // A fault looks like a normal end to the sender; ReadResponse tells them apart by the
            // flag and fails the exchange.
            done = true;
            return 0;
        }
        // The last piece may carry bytes together with the completion, so done takes effect on the
        // next call and these bytes still go out.
        done = piece == kRequestComplete;
        return buffer.length > 0 ? 1 : 0;
    }
    int IsReady() override { return 1; }

private:
    CHTTPJob* job;
    int* fault;
    bool done = false;
};

// Compares without regard to case; a null host equals an empty one.
bool SameHost(const char* a, const char* b)
{
    return strcasecmp(a ? a : "", b ? b : "") == 0;
}

// A cookie's name and value, without its attributes and line end.
std::string CookiePair(std::string_view value)
{
    // "id=7; Path=/" gives "id=7". Without a terminator find_first_of returns npos and substr
    // keeps the whole value.
    size_t end = value.find_first_of(";\r\n");
    std::string pair(value.substr(0, end));
    while (!pair.empty() && pair.back() == ' ')
        pair.pop_back();
    return pair;
}

}  // namespace

CHTTPClientConnection::CHTTPClientConnection(CHTTPJobClient& client, ClockSource clock)
    : CClientConnection(clock), jobClient(&client)
{
    // OpenOutput puts bodies without a given local file here, so the folder is made up front, with
    // access for its owner alone.
    struct stat info {};
    if (stat(kTempFolder, &info) != 0)
        CreateDirectoryTree(kTempFolder, 0700);
}

CHTTPClientConnection::~CHTTPClientConnection()
{
    // Closes and removes an output that was not handed over. A job still held is not deleted here.
    ResetResponseState();
}

void CHTTPClientConnection::AddStates()
{
    // next is the state after success and error the one after a failure: a failed connect goes to
    // the connect time-out state, while a failed request goes straight to finished.
    struct Row {
        int32_t id, next, error;
        const char* name;
    };
    for (const Row& row : {Row{kConnectState, kRequestState, kConnectTimeoutState, "connect"},
                           Row{kRequestState, kFinishedState, kFinishedState, "request"},
                           Row{kConnectTimeoutState, kFinishedState, kFinishedState, "connect time-out"},
                           Row{kFinishedState, kFinishedState, kFinishedState, "finished"}}) {
        CState* state = new CState(row.id, row.next, row.error, row.name);
        // The state belongs to the machine once AddState returns 0; otherwise it is still owned
        // here and has to be deleted.
        if (AddState(&state) != 0)
            delete state;
    }
    machine->startState = kConnectState;
    machine->finishedState = kFinishedState;
}

// Lends newJob to this connection until ReleaseJob. Endpoint and credentials are copied from the
// job, since a redirect may change the job's own.
void CHTTPClientConnection::StartJob(CHTTPJob* newJob)
{
    job = newJob;
    endpoint.SetFrom(job->endpoint);
    credentials.Copy(job->credentials);
    send.Empty();
    send.offset = 0;
    requestFault = 0;
    probing = false;
    // Must follow the assignment of job, because the decoder's body cap is read from it.
    ResetResponseState();
}

// Gives the job back and empties the send buffer, whose source may still point at the job.
CHTTPJob* CHTTPClientConnection::ReleaseJob()
{
    CHTTPJob* released = job;
    job = nullptr;
    send.Empty();
    return released;
}

// Also serves without a job, the decoder's cap then being 0 until StartJob sets it again. Callers
// that need failCode, failText or output afterwards must take them out first.
void CHTTPClientConnection::ResetResponseState()
{
    status = CHTTPClientRequest::kNoStatus;
    refreshURL.Set(0, "");
    expectedLength = -1;
    chunked = 0;
    headerComplete = 0;
    header.Reset();
    decoder.Reset();
    decoder.maxBody = job ? job->maxBodyBytes : 0;
    bodyBytes = 0;
    bodyDone = 0;
    failCode = 0;
    failText.clear();
    // An output still held here belongs to an unfinished or abandoned response, so it is
    // discarded. Finish moves a completed one away beforehand.
    if (output) {
        output->Close();
        output->Delete();
        output.reset();
    }
}

// Tells whether a connection that ends now has lost part of the answer. A body with neither chunks
// nor a length (expectedLength -1) ends with the connection, so it does not count as cut short.
bool CHTTPClientConnection::ResponseCutShort() const
{
    if (!headerComplete)
        return true;
    if (chunked)
        return !bodyDone;
    return expectedLength >= 0 && bodyBytes < expectedLength;
}

void CHTTPClientConnection::GetDescription(CStr& text)
{
    text.Set(0, "");
    if (!job)
        return;
    text.AppendSz("<uri>");
    XMLAppendEscaped(text, job->request.path.length, job->request.path.data);
    text.AppendSz("</uri>");
}

void CHTTPClientConnection::OnFinished(int flag)
{
    // A job still held here had no outcome, so it goes back to the client for another try or a
    // failure; otherwise nobody would report it.
    if (job) {
        CHTTPJob* held = ReleaseJob();
        ResetResponseState();
        if (CHTTPJobClient* client = Client())
            client->RetryOrFail(held, kNetFailed, "Timeout while awaiting data");
    }
    CClientConnection::OnFinished(flag);
}

int CHTTPClientConnection::Connect(char** errorText)
{
    // An address left from an earlier connect must not be used for this one; ConnectHost falls
    // back to the base class while it is empty.
    checkedAddress.clear();
    // Only jobs with this policy have their target looked up and checked before connecting; others
    // go straight to the base class.
    if (job && job->policy == kDownloadFromOutside) {
        *errorText = nullptr;
        const char* host = endpoint.host.data ? endpoint.host.data : "";
        sockaddr_in address{};
        int rc = g_hostLookup ? g_hostLookup->GetHostByName(host, endpoint.port, &address, 0) : kHostFailed;
        // The lookup is still running; the whole method is repeated on a later call, starting with
        // an empty checkedAddress.
        if (rc == kHostPending)
            return kNetNotYet;
        if (rc != kHostFound) {
            *errorText = strdup("Couldn't resolve host");
            return kNetNoHost;
        }
        int check = CheckDownloadTarget(job->policy, address, endpoint.port);
        if (check != kTargetAllowed) {
            char text[160];
            DownloadTargetText(check, address, endpoint.port, text, sizeof text);
            *errorText = strdup(text);
            return check;
        }
        // The numeric address is kept so that the connection goes to the very address that was
        // checked; a second lookup of the name could give a different one.
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
        checkedAddress = dotted;
    }
    return CClientConnection::Connect(errorText);
}

const char* CHTTPClientConnection::ConnectHost()
{
    return checkedAddress.empty() ? CClientConnection::ConnectHost() : checkedAddress.c_str();
}

// Returns the id of the state to go on with. The request state returns its own id, as it remains
// current until the response has been handled.
int CHTTPClientConnection::SendCommand(CState* state)
{
    if (!job)
        return machine->finishedState;
    if (state->id == kConnectTimeoutState) {
        // The connect never completed: whatever came is looked at once.
        int normal = 0;
        CStr text;
        if (headerComplete && ReadResponse(state, &normal, text) && normal) {
            CompleteResponse();
        } else if (CHTTPJobClient* client = Client()) {
            CHTTPJob* held = ReleaseJob();
            ResetResponseState();
            client->RetryOrFail(held, kNetTimeout, "Timeout");
        }
        return state->next;
    }
    if (state->id != kRequestState)
        return state->id;
    send.Empty();
    send.offset = 0;
    // A request left from the previous exchange must not precede the new one on the wire.
    send.text.Set(0, "");
    requestFault = 0;
    // Digest has to be settled before the head is formatted, because PrepareDigest may still add
    // the Authorization header.
    probing = !job->requestFormatted && PrepareDigest();
    if (probing)
        AppendDigestProbe(send.text);
    else if (job->GetNextRequestData(send.text) == kRequestMore)
        send.SetSource(new CJobRequestSource(job, &requestFault));
    ResetReceive();
    SetSending(1);
    AwaitResponse();
    return state->id;
}

// Returns false when the header is refused. True with complete unset means more bytes are needed;
// the received bytes then stay in the buffer, as the scan is given the block from its start.
bool CHTTPClientConnection::ReadHeader(bool* complete)
{
    *complete = false;
    for (;;) {
        int scan = header.Feed(receive.data, receive.length);
        // The status line is read once, as soon as a line end has come, without waiting for the
        // rest of the header.
        if (status == CHTTPClientRequest::kNoStatus && std::memchr(receive.data, '\n', receive.length)) {
            const char* line = MemFindNoCase(receive.data, receive.length, "HTTP/1.", 7);
            if (line && line + 12 <= receive.data + receive.length) {
                // The status number begins nine characters in: for "HTTP/1.1 200 OK" the status is
                // 200 and the text kept is "200 OK".
                status = std::atoi(line + 9);
                const char* end = static_cast<const char*>(
                    std::memchr(line, '\n', receive.data + receive.length - line));
                int32_t textLength = static_cast<int32_t>(end - (line + 9));
                while (textLength > 0 && (line[9 + textLength - 1] == '\r'))
                    textLength--;
                job->request.SetStatus(status, textLength, line + 9);
            }
        }
        if (scan == kHeaderIncomplete)
            return true;
        if (scan != kHeaderComplete)
            return false;
        // An interim answer (100 Continue) is followed by the real one.
        if (status >= 100 && status < 200) {
            int32_t length = header.Length();
            // Moves what follows the interim header to the front. With 225 bytes received and a
            // 25-byte "100 Continue" header, the remaining 200 are scanned as a new header.
            std::memmove(receive.data, receive.data + length, receive.length - length);
            receive.length -= length;
            receive.data[receive.length] = 0;
            header.Reset();
            // Without this the real status line would be skipped, since it is read only while no
            // status is set.
            status = CHTTPClientRequest::kNoStatus;
            continue;
        }
        job->request.SetResponseHeader(header.Length(), receive.data);
        int64_t length = header.ContentLength();
        // -1 stands for an unknown length, which TakeBody and ResponseCutShort test for.
        expectedLength = length >= 0 ? length : -1;
        chunked = header.TransferCoding() == kCodingChunked ? 1 : 0;
        headerComplete = 1;
        *complete = true;
        return true;
    }
}

bool CHTTPClientConnection::OpenOutput()
{
    // Mode 1 sends the body to a file, opened when the first bytes are written; a response without
    // a body therefore opens none.
    if (job->request.mode != 1 || output)
        return true;
    CStr path;
    if (job->localFile.length > 0) {
        path.Set(static_cast<int32_t>(job->localFile.length), job->localFile.data);
    } else {
        CStr name;
        name.Set(0, "");
        name.AppendSz(job->localName.data ? job->localName.data : "");
        name.AppendSz(".tmp");
        // The local name comes from the job and may hold characters unfit for a file name, so it
        // is cleaned before the folder is put in front.
        name.SanitizeFileName(1, 1);
        path.Set(0, "");
        path.AppendSz(kTempFolder);
        path.AppendChar('/');
        path.Append(name.length, name.data);
        MakeUniqueFileName(path, 1);
    }
    output = std::make_unique<CFileStream>();
    if (output->Open(path.data, kOpenWriteTruncate) != kStreamOk) {
        output.reset();
        failCode = kNetFailed;
        failText = "Couldn't open the file for the response body";
        return false;
    }
    return true;
}

// Takes decoded body bytes. False means the response has failed, with failCode and failText set
// for HandleResponse.
bool CHTTPClientConnection::WriteBody(const char* data, int32_t length)
{
    if (length <= 0)
        return true;
    // Checked before anything is stored: with a cap of 1000 and 900 bytes taken, a piece of 200 is
    // refused whole, while one of 100 just fits.
    if (bodyBytes + length > job->maxBodyBytes) {
        failCode = kHTTPBodyTooLarge;
        failText = "Response body too large";
        return false;
    }
    bodyBytes += length;
    if (job->request.mode == 1) {
        if (!OpenOutput())
            return false;
        if (output->Write(length, data) != kStreamOk) {
            failCode = kNetFailed;
            failText = "Couldn't write the response body";
            return false;
        }
        return true;
    }
    // Kept in memory beside the request body, which a retry sends again.
    if (!job->request.responseBody)
        job->request.responseBody = std::make_unique<CStr>();
    job->request.responseBody->Append(length, data);
    return true;
}

// Looks for a page's refresh target: in http-equiv="refresh" content="0; URL=/next" the text after
// URL= up to the closing quote gives "/next". CompleteResponse follows it when the status is 200.
void CHTTPClientConnection::FindRefresh(const char* data, int32_t length)
{
    const char* equiv = MemFindNoCase(data, length, "http-equiv=", 11);
    if (!equiv || equiv + 10 > data + length)
        return;
    const char* from = equiv + 10;
    const char* url = MemFindNoCase(from, static_cast<int32_t>(data + length - from), "URL=", 4);
    if (!url)
        return;
    const char* start = url + 4;
    const char* end = data + length;
    while (start < end && (*start == '"' || *start == '\'' || *start == ' '))
        ++start;
    const char* stop = start;
    while (stop < end && !std::strchr("\"'\r\n\t", *stop))
        ++stop;
    refreshURL.Set(static_cast<int32_t>(stop - start), start);
}

// Returns false on a failure; complete is set once the body has reached its end. A body of unknown
// length never sets it here.
bool CHTTPClientConnection::TakeBody(const char* data, int32_t length, bool* complete)
{
    *complete = false;
    if (chunked) {
        CStr decoded;
        decoded.Set(0, "");
        int32_t consumed = 0;
        int rc = decoder.Decode(data, length, decoded, &consumed);
        if (rc == kChunkTooLarge) {
            failCode = kHTTPBodyTooLarge;
            failText = "Response body too large";
            return false;
        }
        if (rc < 0)
            return false;
        // The search runs on decoded text, as chunk sizes in the raw data could split the tag. It
        // stops once a target has been found.
        if (decoded.length > 0 && refreshURL.length == 0)
            FindRefresh(decoded.data, decoded.length);
        if (!WriteBody(decoded.data, decoded.length))
            return false;
        bodyDone = rc == kChunkDone;
        *complete = bodyDone != 0;
        return true;
    }
    // Bytes past the announced length are dropped: with 100 expected and 90 taken, a block of 25
    // counts as 10 and completes the body.
    if (expectedLength >= 0)
        length = static_cast<int32_t>(std::min<int64_t>(length, expectedLength - bodyBytes));
    if (!WriteBody(data, length))
        return false;
    *complete = expectedLength >= 0 && bodyBytes >= expectedLength;
    return true;
}

// Returns 0 while more data is needed and 1 when the exchange is over; code then tells a complete
// response (1) from a failure (0).
int CHTTPClientConnection::ReadResponse(CState* state, int* code, CStr& text)
{
    *code = 0;
    if (!job || requestFault) {
        if (job && requestFault) {
            failCode = kNetFailed;
            failText = "An upload file changed while it was sent";
        }
        return 1;
    }
    if (!socket)
        return 1;
    if (receive.length == 0)
        return 0;
    int32_t bodyStart = 0;
    if (!headerComplete) {
        bool complete = false;
        if (!ReadHeader(&complete))
            return 1;
        if (!complete)
            return 0;
        // The block that ended the header may already hold the start of the body, so the body is
        // taken from this offset. Later blocks are body from their first byte.
        bodyStart = header.Length();
        // Nothing follows the header of these answers.
        if (status == 304 || status == 204 || expectedLength == 0 ||
            strcasecmp(job->request.method.data ? job->request.method.data : "", "HEAD") == 0) {
            ResetReceive();
            *code = 1;
            return 1;
        }
        // An announced length past the cap is refused before any of the body is stored; WriteBody
        // still counts the bytes for bodies without a length.
        if (expectedLength > job->maxBodyBytes) {
            failCode = kHTTPBodyTooLarge;
            failText = "Response body too large";
            return 1;
        }
    }
    bool complete = false;
    bool taken = TakeBody(receive.data + bodyStart, receive.length - bodyStart, &complete);
    // The block has been consumed; leaving it would feed the same bytes to the decoder again.
    ResetReceive();
    if (!taken)
        return 1;
    job->RaiseEvent(kHTTPJobData);
    if (complete) {
        *code = 1;
        return 1;
    }
    return 0;
}

int CHTTPClientConnection::HandleResponse(CState* state, int code, const char* text)
{
    if (!job)
        return machine->finishedState;
    CHTTPJobClient* client = Client();
    if (!code) {
        CHTTPJob* held = ReleaseJob();
        // Copied first, because ResetResponseState clears both fields and the client needs them
        // afterwards.
        int fault = failCode;
        std::string faultText = failText;
        ResetResponseState();
        // Another try would meet the same cap, so this failure is final; other failures may be
        // retried.
        if (client && fault == kHTTPBodyTooLarge)
            client->FailJob(held, fault, faultText.c_str());
        else if (client)
            client->RetryOrFail(held, kNetFailed, fault ? faultText.c_str() : "Comms Error");
        return state->next;
    }
    CompleteResponse();
    return state->next;
}

// Returns true when a bodyless probe should go out first. Otherwise it adds an Authorization
// header if a challenge for the endpoint is known, and the job itself is sent.
bool CHTTPClientConnection::PrepareDigest()
{
    if (job->credentials.mechanism != kHTTPJobAuthDigest || job->credentials.user.length == 0)
        return false;
    bool body = job->OpCount() > 0 || (job->request.body && job->request.body->length > 0) || job->request.bodyStream;
    // A body would be wasted on a 401, so the challenge is fetched first. digestProbed limits this
    // to one probe, and the next pass goes on to the answer.
    if (body && !job->digestProbed) {
        job->digestProbed = 1;
        return true;
    }
    CHTTPJobClient* client = Client();
    HTTPDigestChallenge* challenge = client ? client->DigestChallengeOf(job->endpoint) : nullptr;
    if (!challenge)
        return false;
    // An upload's method becomes POST as its head is made.
    const char* method = job->OpCount() > 0 ? "POST" : job->request.method.data;
    // A Digest answer covers the method and the path, so both must match the request line that is
    // sent.
    std::string answer = AnswerDigestChallenge(*challenge, job->credentials.user.data,
                                               job->credentials.password.data ? job->credentials.password.data : "",
                                               method ? method : "GET",
                                               job->request.path.data ? job->request.path.data : "/");
    if (!answer.empty()) {
        job->request.SetHTTPHeaderSz("Authorization", answer.c_str());
        // AnswerDigest reads this count to tell a first challenge from a rejected answer.
        ++job->digestAnswers;
    }
    return false;
}

// Sends a plain GET for the job's path, whatever its own method, with an explicit zero length.
void CHTTPClientConnection::AppendDigestProbe(CStr& out) const
{
    out.AppendSz("GET ");
    out.AppendSz(job->request.path.data ? job->request.path.data : "/");
    out.AppendSz(" HTTP/1.1\r\nHost: ");
    out.AppendSz(job->endpoint.host.data ? job->endpoint.host.data : "");
    out.AppendSz("\r\nContent-Length: 0\r\n\r\n");
}

bool CHTTPClientConnection::AnswerDigest()
{
    if (status != 401 || job->credentials.mechanism != kHTTPJobAuthDigest)
        return false;
    std::string value;
    job->request.GetHeaderValue("WWW-Authenticate", value);
    HTTPDigestChallenge challenge;
    if (!ReadDigestChallenge(value, challenge))
        return false;
    CHTTPJobClient* client = Client();
    // Kept even when this job is not sent again, so that PrepareDigest can find it for the
    // endpoint on a later request.
    if (client)
        client->KeepDigestChallenge(job->endpoint, challenge);
    // A request that carried an answer is sent again only for a stale
    // nonce: a wrong password costs one failed login.
    if (!client || job->digestAnswers >= kMaxDigestAnswers || (job->digestAnswers > 0 && !challenge.stale))
        return false;
    ResetResponseState();
    // Rewinds the job so that its request is produced from the start; PrepareDigest then answers
    // the stored challenge.
    job->Restart();
    return true;
}

// Digest comes before redirects. A response that leads to no new request, such as a 401 after a
// rejected answer or a 307, is delivered as it is.
void CHTTPClientConnection::CompleteResponse()
{
    bool followed = false;
    if (probing) {
        // The bodyless request only asked for the challenge: the job goes
        // out now, answering it when one came.
        probing = false;
        AnswerDigest();
        ResetResponseState();
        job->Restart();
        followed = true;
    } else if (AnswerDigest()) {
        followed = true;
    } else if (status >= 301 && status <= 303)
        followed = FollowRedirect(nullptr, status);
    else if (status == 200 && refreshURL.length > 0)
        followed = FollowRedirect(refreshURL.data, status);
    Finish(followed);
}

// Points the job at its next address and returns true when it should be queued again. False leaves
// the current response as the final one, as when the redirect limit is reached or no target is
// given.
bool CHTTPClientConnection::FollowRedirect(const char* target, int code)
{
    if (!job || job->redirectCount >= kMaxRedirects)
        return false;
    std::string cookies;
    // Several cookies are joined into one header: "id=7; Path=/" and "lang=en" become "id=7;
    // lang=en".
    for (const std::string& value : job->request.GetCookies()) {
        std::string pair = CookiePair(value);
        if (pair.empty())
            continue;
        if (!cookies.empty())
            cookies += "; ";
        cookies += pair;
    }
    std::string location;
    if (code >= 301 && code <= 303) {
        job->request.GetHeaderValue("Location", location);
        location.resize(std::strcspn(location.c_str(), "\r\n\t"));
    } else {
        location = target ? target : "";
    }
    location = std::string(TrimmedView(location, kTrimSpaceTab));
    if (location.empty())
        return false;
    // Copied before SetURL, which replaces the endpoint they are compared with below.
    std::string oldHost = job->endpoint.host.data ? job->endpoint.host.data : "";
    int oldPort = job->endpoint.port;
    int oldSsl = job->endpoint.ssl;
    if (location.find("://") != std::string::npos) {
        if (!job->SetURL(location.c_str()))
            return false;
    } else if (location[0] == '/') {
        job->request.SetPath(location.c_str());
    } else {
        std::string path = job->request.path.data ? job->request.path.data : "/";
        // A relative target replaces the last path segment: "/a/b.html" with "c.html" becomes
        // "/a/c.html".
        path.resize(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        path += "/" + location;
        job->request.SetPath(path.c_str());
    }
    // Host, port and TLS must all match. A move from http to https on the same host therefore
    // counts as another server, and the credentials are not carried along.
    bool sameServer = SameHost(oldHost.c_str(), job->endpoint.host.data) &&
                      oldPort == job->endpoint.port && oldSsl == job->endpoint.ssl;
    if (!sameServer)
        job->DropCredentials();
    else if (!cookies.empty())
        job->request.SetHTTPHeaderSz("Cookie", cookies.c_str());
    // 303 asks for the result to be fetched with GET, so the upload and its headers go away; 301
    // and 302 keep method and body.
    if (code == 303) {
        job->request.SetMethod("GET");
        job->ClearOps();
        job->request.ClearBody();
        job->request.RemoveHeader("Content-Type");
        job->request.RemoveHeader("Content-Length");
    }
    job->redirectCount++;
    ResetResponseState();
    job->Restart();
    return true;
}

// Hands the job back to the client: queued again when followed, completed otherwise.
void CHTTPClientConnection::Finish(bool followed)
{
    CHTTPJobClient* client = Client();
    CHTTPJob* held = ReleaseJob();
    if (!held)
        return;
    if (followed) {
        ResetResponseState();
        if (client)
            client->jobs.Requeue(held, true);
        return;
    }
    if (output) {
        // The output must move to the request before ResetResponseState, which would discard the
        // finished file.
        held->request.AdoptOutput(expectedLength, std::move(output));
    } else {
        held->request.expectedLength = expectedLength;
    }
    ResetResponseState();
    // Raised before CompleteJob, after which this connection no longer has a say over the job.
    held->RaiseEvent(kHTTPJobCompleted);
    if (client)
        client->CompleteJob(held);
}
