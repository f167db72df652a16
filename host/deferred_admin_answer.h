// The answer of an administration command whose result waits on slow work:
// a worker thread runs the work away from the main loop; once it has ended,
// the thread that serves the administration server runs the finish, which
// gives the result code and the reply text, and the server answers with them
// as with the result of any command (a code other than success becomes the
// HTTP error it stands for). The connection closes after the answer.
#pragma once

#include "foundation/text/binstr.h"
#include "net/deferred_http_answer.h"

#include <cstdint>
#include <functional>

// The HTTP status the administration server answers a result code with.
int AdminResultStatus(int32_t code);

class CDeferredAdminAnswer : public CDeferredHTTPAnswer {
public:
    using Work = CDeferredHTTPAnswer::Work;
    using Finish = std::function<int32_t(CStr& text)>;

    CDeferredAdminAnswer(const char* threadName, Work work, Finish finish);

    int minorVersion = 1;  // of the request answered

private:
    // Runs the finish and appends the whole answer, header and body.
    void Respond(CStr& buffer);

    Finish finish_;
};
