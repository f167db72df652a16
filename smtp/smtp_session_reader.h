// The input of an SMTP server session as its command handlers read and keep
// it (CSMTPSessionInput, smtp_session.h): the connection's receive buffer
// with the command's line at its start, and whether that line is still to
// be taken. Main loop thread only.
#pragma once

#include "net/server_connection.h"
#include "smtp/smtp_session.h"

#include <cstdint>
#include <string_view>

class CSMTPSessionReader : public CSMTPSessionInput {
public:
    explicit CSMTPSessionReader(CServerConnection& connection) : connection(connection) {}

    // Where the first CR LF of text starts, or kSmtpNotFound.
    static int32_t LineEnd(const CStr& text);
    // The command state reads: a complete first line is the command the
    // reader dispatches next.
    void NoteCommand() { commandPending = LineEnd(connection.receive) >= 0; }
    // No command is under way.
    void ForgetCommand() { commandPending = false; }

    std::string_view Received() const override;
    void TakeLine() override;
    void Consume(size_t bytes) override;
    void Clear() override { connection.ResetReceive(); }
    void Wipe() override;
    void WipeLine(size_t length) override;
    void Hide(bool hidden) override { connection.trace.hideReceived = hidden ? 1 : 0; }
    void Listen(bool on) override { connection.SetReceiving(on ? 1 : 0); }
    bool Listening() const override { return connection.receiving != 0; }
    void Wait(int32_t passes = 0) override;
    void EndBy(time_t deadline) override { connection.ExpireBy(deadline); }
    void MarkUnknown(std::string_view line) override;
    int32_t LineLimit() const override { return connection.maxCommandLength; }

private:
    CServerConnection& connection;
    bool commandPending = false;  // the first line of the receive buffer is the command under way
};
