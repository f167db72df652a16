/*
 * Opens the data document, feeds the received pieces to the DKIM verifier and its dump, and undoes
 * it all when the message is dropped; Begin comes first, since it sets the flag Verify tests.
 */
#include "smtp/smtp_message_data.h"

#include "message/message_file_header.h"
#include "smtp/dkim_result.h"
#include "storage/email_store.h"

#include <string>

void CSMTPMessageData::Begin(CEmailStore* recv, const char* name, const CSMTPDataReception::Limits& limits,
                             bool verify, CSMTPDataReception::CObserver* observer)
{
    if (recv)
        document = recv->Files().CreateFile(std::string(kEmailTypeTag).c_str(), name);
    verifying = verify;
    if (verifying)
        dkim.Init();
    reception.Begin(document.get(), limits, observer);
}

void CSMTPMessageData::Verify(std::string_view data)
{
    if (!verifying)
        return;
    if (dumping)
        dump.Write(data);
    if (dkim.Process(static_cast<int32_t>(data.size()), data.data()) == kDKIMWaiting) {
        // The key is being looked up: the data go on, the lookup with them.
        dkim.Process(0, nullptr);
    }
}

void CSMTPMessageData::Discard(CEmailStore* recv, const char* name)
{
    // The document is closed before its file is deleted. A second call finds no document and
    // deletes nothing, so a later file of that name stays.
    dump.Close();
    dkim.Release();
    if (document) {
        document->Close();
        document.reset();
        if (recv && name)
            recv->RemoveByName(name);
    }
}
