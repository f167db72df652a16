// The Archiver's way into the archive: queries, fetches and the
// administration verbs.
#include "archive/archiver.h"

#include "archive/archiver_commands.h"
#include "core/logs/log.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/mail_stores.h"

// Builds a new value from the archiver's current settings at every call. Query and FetchMessage
// here use it once and drop it, while the commands hand it to their workers, which then need
// nothing more from the archiver to reach the store.
CArchiveStoreAccess CArchiver::StoreAccess() const
{
    CArchiveStoreAccess access;
    if (location.host.data && location.host.length > 0)
        access.host.assign(location.host.data, static_cast<size_t>(location.host.length));
    access.queryPort = location.queryPort;
    access.indexPort = location.indexPort;
    // Only a store that is not local gets a password; for a local one the field stays as
    // constructed.
    if (!location.local && StorePassword().length > 0)
        access.password.assign(StorePassword().data, static_cast<size_t>(StorePassword().length));
    access.workingFolder = workingFolder.data ? workingFolder.data : "./";
    access.log = GetLog();
    return access;
}

int CArchiver::Query(CArchiveQuery& query) const
{
    return StoreAccess().Query(query) == ArchiveQueryResult::kAnswered ? 1 : 0;
}

int CArchiver::FetchMessage(const char* ref, CStream* stream, int header) const
{
    return StoreAccess().Fetch(ref, stream, header) == kArchiveFetchOk ? 1 : 0;
}

CArchiverCommands& CArchiver::Commands()
{
    // Made at first use, so AddVerbs and ConnectStores reach the same object whichever of them
    // runs first.
    if (!commands)
        commands = std::make_unique<CArchiverCommands>(*this);
    return *commands;
}

void CArchiver::AddVerbs(CAdminVerbs& verbs)
{
    Commands().AddVerbs(verbs, *this);
}

void CArchiver::ConnectStores(CMailStores& stores, CEmailProcessor* processor)
{
    alertStore = &stores.Get(CMailStores::kProcess);
    // Without a processor the commands are connected with a null user database.
    Commands().Connect(alertStore, processor ? processor->GetUserDB() : nullptr);
}
