// The protocol logs of the SMTP server and the relay.
#include "smtp/smtp_protocol_log.h"

void KeepProtocolLog(std::unique_ptr<CLog>& log, bool on, const char* name)
{
    if (!on) {
        log.reset();
        return;
    }
    if (log)
        return;
    log = std::make_unique<CLog>(name, 0, 1, 1);
    log->SetMaxSizeKB(5000);
    log->SetHistory(50);
    log->SetFlushSizeKB(16);
    log->SetFlushPeriod(10);
    log->SetLevel(kLogGeneral);
    // The peer's lines reach the log: none may start a line of its own.
    log->SetEscapeControls(true);
}
