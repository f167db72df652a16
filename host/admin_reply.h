// The answer of one administration command: the text the handler writes
// (normally XML), or a body source it attaches instead, which then streams
// the answer and is deleted with the reply.
#pragma once

#include "foundation/binstr.h"
#include "net/send_buffer.h"

class CAdminReply {
public:
    static constexpr int32_t kInitialCapacity = 16384;

    CAdminReply() : text(kInitialCapacity) {}
    ~CAdminReply() { delete source; }
    CAdminReply(const CAdminReply&) = delete;
    CAdminReply& operator=(const CAdminReply&) = delete;

    // Takes the source over; one given before is deleted.
    void SetSource(CSendSource* body)
    {
        delete source;
        source = body;
    }
    // Hands the source to the caller, who then owns it.
    CSendSource* TakeSource()
    {
        CSendSource* body = source;
        source = nullptr;
        return body;
    }
    CSendSource* GetSource() const { return source; }

    CStr text;

private:
    CSendSource* source = nullptr;
};
