// The folder list of an IMAP account, fetched for the IMAPFOLDERS command
// on a worker thread of its own by a private IMAP client (no manager, no
// log, so the password is never written anywhere): the body is every folder
// name but "[Gmail]", each followed by CRLF, ready once the client has
// logged out or given up (its own time-outs bound the wait).
#pragma once

#include "net/host_port.h"
#include "net/thread_data_source.h"

#include <string>

class CIMAPFolderListing : public CThreadDataSource {
public:
    CIMAPFolderListing(const std::string& user, const std::string& password, const std::string& host, int32_t port,
                       bool ssl);
    // Stops the worker and waits for it.
    ~CIMAPFolderListing() override;

    // The listing itself, on the calling thread: the reply body.
    static std::string List(const std::string& user, const std::string& password, const CHostPort& endpoint);

protected:
    void Produce(CStr& result) override;

private:
    std::string user;
    std::string password;
    CHostPort endpoint;
};
