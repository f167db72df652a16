// The answer of one administration command: the text the handler writes
// (normally XML), or a body source it attaches instead, which then streams
// the answer and is deleted with the reply.
#pragma once

#include "foundation/text/binstr.h"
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

    CStr text;

private:
    std::unique_ptr<CSendSource> source;
};
