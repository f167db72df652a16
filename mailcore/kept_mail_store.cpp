// A process's own store of kept mail.
#include "mailcore/kept_mail_store.h"

#include "foundation/files/folders.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

// The alert text and the header store are kept as references, so both must outlive this object. No
// store exists yet, so Move and Copy refuse until SetFolder has opened one.
CKeptMailStore::CKeptMailStore(const char* headerName, const char* displayName, const StoreAlertText& alertText,
                               CEmailHeaderStore& headers)
    : headerName(headerName), displayName(displayName), alertText(alertText), headers(headers)
{
}

CKeptMailStore::~CKeptMailStore() = default;

void CKeptMailStore::SetFolder(const char* path)
{
    // Naming the open folder again must leave the store alone, since replacing it would invalidate
    // the pointer Get() handed out.
    if (!path || !*path || (store && IsSamePath(path, folder.c_str())))
        return;
    // This assignment destroys the previous store.
    store = std::make_unique<CEmailStore>(headerName.c_str(), true, headers);
    store->Open(displayName.c_str(), path, true, -1);
    folder = path;
}

void CKeptMailStore::SetAlert(int32_t on, int32_t after)
{
    alertOn = on;
    alertAfter = after;
}

int CKeptMailStore::Move(CEmailProcess& process, CEmailStore* workStore, CEmail* email)
{
    if (!store || !workStore || !email)
        return kFileStoreNotSetUp;
    const int moved = workStore->Move(email, *store, false);
    if (moved == kStorageOk)
        AlertWhenFull(process, workStore);
    return moved;
}

int CKeptMailStore::Copy(CEmailProcess& process, CEmailStore* workStore, CEmail* email)
{
    // Unlike in Move, a null workStore is not refused: the copy is made without it, and it is only
    // handed on to the alert.
    if (!store || !email)
        return kFileStoreNotSetUp;
    const int added = store->AddCopy(email);
    if (added == kStorageOk)
        AlertWhenFull(process, workStore);
    return added;
}

void CKeptMailStore::AlertWhenFull(CEmailProcess& process, CEmailStore* workStore)
{
    // Equality alerts on reaching the count, not on every message beyond it: with alertAfter 100
    // the 100th message alerts and the 101st does not.
    if (alertOn && store->Files().GetCount() == alertAfter)
        SendStoreAlert(process, workStore, alertText, alertAfter);
}
