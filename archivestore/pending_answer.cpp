// The pending answer and its send source.
#include "archivestore/pending_answer.h"

#include "net/http_response_header.h"

#include <ctime>

void CPendingAnswer::Complete(std::string text)
{
    std::lock_guard<std::mutex> guard(lock);
    if (done)
        return;
    response = std::move(text);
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
    sent = true;
    buffer.Append(static_cast<int32_t>(answer->response.size()), answer->response.data());
    answer->response.clear();
    return 1;
}

std::string ArchiveHttpAnswer(int status, const std::string& body)
{
    return ArchiveHttpAnswer(status, body, {}, {});
}

std::string ArchiveHttpAnswer(int status, std::string_view head, std::string_view bytes, std::string_view tail)
{
    CStr header;
    WriteHTTPHeader(header, status, "", static_cast<int64_t>(head.size() + bytes.size() + tail.size()), time(nullptr),
                    "text/xml", 0, 0, nullptr, 1, 0);
    std::string out;
    out.reserve(static_cast<size_t>(header.length) + head.size() + bytes.size() + tail.size());
    out.append(header.data ? header.data : "", static_cast<size_t>(header.length));
    out += head;
    out += bytes;
    out += tail;
    return out;
}
