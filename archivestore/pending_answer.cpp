// The pending answer and its send source.
#include "archivestore/pending_answer.h"

#include "net/http_response_header.h"

#include <climits>
#include <ctime>

// Passes a finished HTTP response from a worker to a connection through a shared CPendingAnswer,
// and builds such responses. Complete stores the response and wakes the source if one is attached;
// IsReady and Fill look at the same state under the same lock, so a response completed before the
// source existed is still found. The shared pointer keeps the answer alive for as long as the
// source needs it.
void CPendingAnswer::Complete(CStr text)
{
    std::lock_guard<std::mutex> guard(lock);
    if (done)
        return;
    response.MoveFrom(text);
    done = true;
    if (source)
        source->Wake();
}

CPendingAnswerSource::CPendingAnswerSource(std::shared_ptr<CPendingAnswer> pending) : answer(std::move(pending))
{
    std::lock_guard<std::mutex> guard(answer->lock);
    answer->source = this;
}

CPendingAnswerSource::~CPendingAnswerSource()
{
    std::lock_guard<std::mutex> guard(answer->lock);
    // Complete calls Wake under this same lock, so once the pointer is cleared no wake can reach a
    // destroyed source.
    answer->source = nullptr;
}

int CPendingAnswerSource::IsReady()
{
    std::lock_guard<std::mutex> guard(answer->lock);
    return answer->done ? 1 : 0;
}

int CPendingAnswerSource::Fill(CStr& buffer)
{
    std::lock_guard<std::mutex> guard(answer->lock);
    if (sent || !answer->done)
        return 0;
    // The response is handed over once; later calls return 0.
    sent = true;
    // Large answers are sent from the worker's buffer, not copied.
    if (buffer.length == 0)
        buffer.MoveFrom(answer->response);
    else
        buffer.Append(answer->response.length, answer->response.data);
    return 1;
}

CStr ArchiveHttpAnswer(int status, std::string_view body)
{
    CStr out;
    ArchiveHttpAnswerWithRoom(out, status, body, 0, {});
    return out;
}

char* ArchiveHttpAnswerWithRoom(CStr& out, int status, std::string_view head, uint64_t bytes, std::string_view tail)
{
    out.Set(0, "");
    const uint64_t body = head.size() + bytes + tail.size();
    WriteHTTPHeader(out, status, "", static_cast<int64_t>(body), time(nullptr), "text/xml", 0, 0, nullptr, 1, 0);
    // The terminator and the growth rule's spare bytes stay within int32_t.
    if (body > static_cast<uint64_t>(INT32_MAX - 64 - out.length)) {
        out.Set(0, "");
        return nullptr;
    }
    const int32_t total = out.length + static_cast<int32_t>(body);
    out.Reserve(total, 0);
    // Whether Reserve found the room is read from capacity, with 4 bytes held back beyond total,
    // which covers the terminator set below.
    if (out.capacity - 4 < total) {
        out.Set(0, "");
        return nullptr;
    }
    out.Append(static_cast<int32_t>(head.size()), head.data());
    // The room is skipped, not filled. Space for tail is reserved already, since room must still
    // point into the buffer after that append; it holds only until out is changed again.
    char* room = out.data + out.length;
    out.length += static_cast<int32_t>(bytes);
    out.Append(static_cast<int32_t>(tail.size()), tail.data());
    out.data[out.length] = 0;
    return room;
}
