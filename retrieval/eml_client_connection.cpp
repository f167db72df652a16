#include "retrieval/eml_client_connection.h"

#include "core/logs/log.h"
#include "retrieval/email_protocol_client.h"

#include <cstdarg>

void CEmlClientConnection::FinishJob(bool failed)
{
    CEmlJob* done = job;
    job = nullptr;
    if (client)
        client->FinishJob(done, failed);
}

void CEmlClientConnection::LogLine(int type, int level, const char* format, ...)
{
    if (!log || !log->Passes(type, level))
        return;
    va_list args;
    va_start(args, format);
    log->PrintfV(type, level, format, args);
    va_end(args);
}
