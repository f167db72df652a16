// The Archiver's place until the Archiver is built: an archive-store client
// with the Archiver's name and section that passes every message on. Its
// configuration attaches to the archive store like the real one, so a store
// on this machine is started and supervised with the mail server.
#pragma once

#include "mailcore/archiveclient/ostrel_client.h"

class CArchiverStandIn : public COstrelClient {
public:
    // "Archiver" / archiver, running on submitted mail as well.
    CArchiverStandIn();
};
