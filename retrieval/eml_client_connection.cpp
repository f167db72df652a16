/*
 * Hands a connection's job back to its client, dropping the connection's pointer before the job is
 * deleted.
 */
#include "retrieval/eml_client_connection.h"

#include "retrieval/email_protocol_client.h"

void CEmlClientConnection::FinishJob(bool failed)
{
    CEmlJob* done = job;
    job = nullptr;
    if (client)
        client->FinishJob(done, failed);
}
