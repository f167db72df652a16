// The answer of an administration command whose result waits on slow work:
// a worker thread runs the work away from the main loop; once it has ended,
// the thread that serves the administration server runs the finish, which
// gives the result code and the reply text, and the server answers with them
// as with the result of any command (a code other than success becomes the
// HTTP error it stands for). The body goes out in pieces from the text the
// finish gave, never copied whole (it may be a message of many megabytes).
// The connection closes after the answer.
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

    static constexpr int32_t kPiece = 262144;  // body bytes a fill appends at most

    CDeferredAdminAnswer(const char* threadName, Work work, Finish finish);

    // Before the work has ended: 1 and nothing. Then the header with the
    // body's first piece, then one piece a fill; 0 once everything went.
    int Fill(CStr& buffer) override;

    int minorVersion = 1;  // of the request answered

private:
    // Runs the finish, appends the header and keeps the body to send.
    void Respond(CStr& buffer);
    // Appends the next piece of the body; false when all of it went.
    bool FillPiece(CStr& buffer);

    Finish finish_;
    CStr body_;           // the answer's body, sent from sent_ on
    int32_t sent_ = 0;
};
