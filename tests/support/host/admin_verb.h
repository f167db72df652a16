// Runs an administration verb handler on a request made from a query and a
// body, as the administration server hands it over: the result code and
// the reply text; and a verb from the table of one verb source alone.
#pragma once

#include "foundation/text/binstr.h"
#include "host/admin_reply.h"
#include "host/admin_verbs.h"
#include "net/http_request.h"
#include "tests/support/query_encoded.h"

#include <cstdint>
#include <string>

struct AdminVerbAnswer {
    int32_t code = 0;
    std::string reply;
};

// handler(request, reply) answers verb; query comes without its "?".
template <class Handler>
AdminVerbAnswer RunAdminVerb(Handler handler, const char* verb, const std::string& query, const std::string& body = "")
{
    const std::string head = std::string("POST /") + verb + "?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
    CStr raw(static_cast<int32_t>(head.size() + body.size()), (head + body).data());
    CHTTPRequest request;
    request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
    CAdminReply reply;
    AdminVerbAnswer answer;
    answer.code = handler(&request, &reply);
    answer.reply = reply.text.data ? std::string(reply.text.data, static_cast<size_t>(reply.text.length)) : "";
    return answer;
}

// The verb as the application runs it when source is the only one that
// added verbs: kAdminNotHandled for a verb source has not.
inline int32_t RunSourceVerb(CAdminVerbSource& source, const char* verb, CHTTPRequest* request, CAdminReply* reply)
{
    CAdminVerbs verbs;
    source.AddVerbs(verbs);
    return verbs.Run(verb, request, reply);
}
