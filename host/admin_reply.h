// The answer of one administration command: the text the handler writes
// (normally XML), or a body source it attaches instead, which then streams
// the answer and is deleted with the reply, or a deferred answer whose
// worker decides the result (deferred_admin_answer.h).
#pragma once

#include "foundation/text/binstr.h"
#include "host/deferred_admin_answer.h"
#include "net/send_buffer.h"

#include <memory>

class CAdminReply {
public:
    static constexpr int32_t kInitialCapacity = 16384;

    CAdminReply() : text(kInitialCapacity) {}
    CAdminReply(const CAdminReply&) = delete;
    CAdminReply& operator=(const CAdminReply&) = delete;

    // Takes the source over; one given before is deleted.
    void SetSource(std::unique_ptr<CSendSource> body) { source = std::move(body); }
    // Hands the source (or null) to the caller.
    std::unique_ptr<CSendSource> TakeSource() { return std::move(source); }
    CSendSource* GetSource() const { return source.get(); }
    // Takes the deferred answer over; the command's own result code and
    // text are then not used.
    void Defer(std::unique_ptr<CDeferredAdminAnswer> answer) { deferred = std::move(answer); }
    std::unique_ptr<CDeferredAdminAnswer> TakeDeferred() { return std::move(deferred); }

    CStr text;

private:
    std::unique_ptr<CSendSource> source;
    std::unique_ptr<CDeferredAdminAnswer> deferred;
};
