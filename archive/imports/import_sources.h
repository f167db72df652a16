// The built import sources as the Archiver's factory makes them: the folder
// imports of other mail servers (MDaemon, IMail, hMail, maildir trees) and
// the import of the server's own mailboxes, the Exchange import and the PST
// scan.
#pragma once

#include "archive/archive_source_factory.h"

// Fills the factory's makers of the built kinds; the others keep theirs.
void AddImportSources(CArchiveSourceFactory& factory);
