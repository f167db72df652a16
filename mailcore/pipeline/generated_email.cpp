#include "mailcore/pipeline/generated_email.h"

#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/email_process.h"
#include "message/store_email.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

std::unique_ptr<CStoreEmail> NewGeneratedEmail(const CEmailProcess& process)
{
    auto email = std::make_unique<CStoreEmail>();
    const char* domain = process.GetPrimaryDomain();
    if (email->Create(nullptr, domain && *domain ? domain : nullptr, 0) != kEmailOk)
        return nullptr;
    email->SetContentWrite(1);
    return email;
}

int SubmitGeneratedEmail(const CEmailProcess& process, CEmailStore* store, CEmail* email)
{
    // Only a processor has a queue to submit to; a process may be owned by
    // another kind of owner (a tool's, a test's): the run time answers.
    auto* processor = dynamic_cast<CEmailProcessor*>(process.owner);
    if (!processor || !store || !email)
        return 0;
    if (store->Add(email) != kStorageOk)
        return 0;
    return processor->Submit(store, *email, false);
}
