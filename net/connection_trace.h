// The trace file of a connection: every byte sent and received, with the
// time and the connection's id, for looking into one client's conversation.
// Credentials and secrets are hidden before they reach the file.
#pragma once

#include "foundation/files/std_file.h"
#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

class CConnectionTrace {
public:
    static constexpr int32_t kFullTraceBytes = 8192;  // of a send shown whole; the rest sampled

    // While set, the trace shows received bytes by their count alone: the
    // protocol is reading a secret (an authentication response).
    int hideReceived = 0;

    // Starts tracing the connection id to logs/<prefix>.<id>.dat; a trace
    // opened before for this connection grows. 0, or kNetFailed when the
    // file cannot be opened.
    int Open(const char* prefix, const CStr& id);
    // Whether a trace was opened (it may be closed since): the bytes must
    // pass where the trace sees them.
    bool IsOn() const { return file != nullptr; }
    // Writes length bytes of data that went direction ("<-" sent, "->"
    // received), whole when full, else a sample of a long chunk.
    void Line(const char* direction, const char* data, int32_t length, bool full);
    // length received bytes at data: by their count alone while hideReceived.
    void Received(const char* data, int32_t length);
    // Notes that the socket closed and closes the file.
    void Closed();
    // Ends tracing: the file object goes, and the next Open starts its
    // file afresh.
    void Stop() { file.reset(); }

private:
    CStr id;  // the traced connection's
    std::unique_ptr<CStdFile> file;
};
