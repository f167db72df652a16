// What an SMTP session keeps while it receives a message's data and hands
// the message on: the data document in the Recv store, the reception of
// the lines with the DKIM verifier fed from them, the durable hand-off to
// the In store. Main loop thread only.
#pragma once

#include "foundation/files/file_stream.h"
#include "smtp/dkim_verify.h"
#include "smtp/smtp_dkim_dump.h"
#include "smtp/smtp_data_reception.h"
#include "smtp/smtp_hand_off.h"

#include <ctime>
#include <memory>
#include <string_view>

class CEmailStore;
class CSMTPServer;

class CSMTPMessageData {
public:
    explicit CSMTPMessageData(CSMTPServer& server) : handOff(server) {}

    // Starts the data of the message named name: its document in recv
    // (none without recv: the data are then read to their end and refused),
    // the reception with limits, whose pieces go to observer, and with
    // verify the DKIM verifier.
    void Begin(CEmailStore* recv, const char* name, const CSMTPDataReception::Limits& limits, bool verify,
               CSMTPDataReception::CObserver* observer);
    // A piece of the data as received: to the DKIM verifier (and its dump)
    // while verifying.
    void Verify(std::string_view data);
    // Closes the dump and the data document and deletes the document's file
    // (the message named name) from recv; the verifier's state is freed.
    void Discard(CEmailStore* recv, const char* name);

    std::unique_ptr<CFileStream> document;  // the data document, from DATA to the end line
    CSMTPDataReception reception;
    CSMTPHandOff handOff;
    CDKIMVerify dkim;         // fed while DKIM verification is on
    bool verifying = false;   // this message is being verified
    // When the data must have ended (the data time-out after the 354
    // reply), however slowly their bytes come.
    time_t deadline = 0;
    bool dumping = false;     // the session keeps copies of the verified data
    CDKIMDump dump;
};
