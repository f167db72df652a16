// The answer of an administration command whose result waits on slow work:
// a worker thread runs the work away from the main loop; once it has ended,
// the thread that serves the administration server runs the finish, which
// gives the result code and the reply text, and the server answers with them
// as with the result of any command (a code other than success becomes the
// HTTP error it stands for). The connection closes after the answer.
#pragma once

#include "foundation/text/binstr.h"
#include "net/thread_data_source.h"

#include <cstdint>
#include <functional>

// The HTTP status the administration server answers a result code with.
int AdminResultStatus(int32_t code);

class CDeferredAdminAnswer : public CThreadDataSource {
public:
    using Work = std::function<void()>;
    using Finish = std::function<int32_t(CStr& text)>;

    CDeferredAdminAnswer(const char* threadName, Work work, Finish finish);
    // Stops the worker and waits for it.
    ~CDeferredAdminAnswer() override;

    int minorVersion = 1;  // of the request answered

    // Before the work has ended: 1 and nothing. Then once: runs the finish
    // and appends the whole answer, header and body (1); afterwards 0.
    int Fill(CStr& buffer) override;

protected:
    void Produce(CStr& result) override;

private:
    Work work_;
    Finish finish_;
    bool answered_ = false;
};
