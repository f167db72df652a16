// A request as the HTTP layer hands it on, built from its target, header
// lines and form body, and its answer when dispatched on a server in
// process.
#pragma once

#include "net/http_request.h"
#include "net/http_server.h"
#include "net/send_buffer.h"

#include <string>

// A GET of target, or with a form a POST of it as
// application/x-www-form-urlencoded; headLines end with CR LF each.
struct BuiltRequest {
    explicit BuiltRequest(const std::string& target, const std::string& headLines = {}, const std::string& form = {},
                          int secure = 0)
    {
        raw = (form.empty() ? "GET " : "POST ") + target + " HTTP/1.1\r\nHost: x\r\n" + headLines;
        if (!form.empty())
            raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(form.size()) + "\r\n";
        raw += "\r\n";
        const size_t bodyAt = raw.size();
        raw += form;
        text.Set(static_cast<int32_t>(raw.size()), raw.data());
        request.Set(secure, "127.0.0.1", static_cast<int32_t>(bodyAt), &text, nullptr);
    }
    BuiltRequest(const BuiltRequest&) = delete;
    BuiltRequest& operator=(const BuiltRequest&) = delete;

    std::string raw;
    CStr text;
    CHTTPRequest request;
};

// What a dispatched request answered: its status, its header block (up to
// the last header line's CR LF) and its body.
struct DispatchedAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

// Splits what a handler wrote into out.
inline DispatchedAnswer SplitAnswer(int status, const CSendBuffer& out)
{
    DispatchedAnswer answer;
    answer.status = status;
    const std::string reply = out.text.data ? std::string(out.text.data, static_cast<size_t>(out.text.length)) : "";
    const size_t headEnd = reply.find("\r\n\r\n");
    answer.head = headEnd == std::string::npos ? reply : reply.substr(0, headEnd + 2);
    answer.body = headEnd == std::string::npos ? "" : reply.substr(headEnd + 4);
    return answer;
}

// Dispatches the request on server as a connection does.
inline DispatchedAnswer DispatchRequest(CHTTPServer& server, const std::string& target,
                                        const std::string& headLines = {}, const std::string& form = {})
{
    BuiltRequest built(target, headLines, form);
    CSendBuffer out;
    const int status = server.Dispatch(&built.request, &out);
    return SplitAnswer(status, out);
}
