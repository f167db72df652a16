// An HTTP answer that waits on slow work: a worker thread runs the work away
// from the loop; once it has ended, the thread that serves the connection
// writes the whole answer (header and body) through the answer function,
// which may read and change what that thread owns. The answer is written
// once; the source is exhausted afterwards.
#pragma once

#include "foundation/text/binstr.h"
#include "net/thread_data_source.h"

#include <functional>
#include <string>
#include <string_view>

class CDeferredHTTPAnswer : public CThreadDataSource {
public:
    using Work = std::function<void()>;
    using Answer = std::function<void(CStr& response)>;

    // Begin starts threadName running work once; answer runs on the
    // serving thread after it.
    CDeferredHTTPAnswer(const char* threadName, Work work, Answer answer);
    // Stops the worker and waits for it.
    ~CDeferredHTTPAnswer() override;

    // Before the work has ended: 1 and nothing. Then once: appends the
    // answer (1); afterwards 0.
    int Fill(CStr& buffer) override;
    // Kept and put after the status line of the answer when it is written.
    void AddHeaderLines(std::string_view lines) override;

protected:
    void Produce(CStr& result) override;

private:
    Work work_;
    Answer answer_;
    bool answered_ = false;
    std::string headerLines_;
};
