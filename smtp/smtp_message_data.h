// What an SMTP session keeps while it receives a message's data and hands
// the message on: the data document in the Recv store, the reception of
// the lines, the durable hand-off to the In store.
#pragma once

#include "foundation/files/file_stream.h"
#include "smtp/dkim_verify.h"
#include "smtp/smtp_dkim_dump.h"
#include "smtp/smtp_data_reception.h"
#include "smtp/smtp_hand_off.h"

#include <memory>

class CSMTPServer;

struct CSMTPMessageData {
    explicit CSMTPMessageData(CSMTPServer& server) : handOff(server) {}

    std::unique_ptr<CFileStream> document;  // the data document, from DATA to the end line
    CSMTPDataReception reception;
    CSMTPHandOff handOff;
    CDKIMVerify dkim;         // fed while DKIM verification is on
    bool verifying = false;   // this message is being verified
    bool dumping = false;     // the session keeps copies of the verified data
    CDKIMDump dump;
};
