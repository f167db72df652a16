/*
 * Sends stored messages on to one address by loading each by name, rewriting its subject, sender
 * and recipients in memory and submitting it to the mail processor. The target is settled and
 * checked once before the loop, so a bad address stops the call before any message is loaded.
 */
#include "smtp/relay/relay_results_forward.h"

#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email_address.h"
#include "message/store_email.h"
#include "storage/email_store.h"

#include <memory>
#include <string>

int32_t ForwardStoredEmails(CEmailStore& store, std::string_view names, std::string_view address,
                            CEmailProcessOwner* processor, int32_t* forwarded)
{
    if (forwarded)
        *forwarded = 0;
    const CSZList* admins = processor ? processor->GetAdminAddresses() : nullptr;
    const char* admin = admins && admins->count > 0 && admins->GetItem(0) ? admins->GetItem(0) : "";
    std::string target;
    // An address of 1 to 5 characters matches neither branch and leaves target empty, which ends
    // the call below with kRelayForwardOk and a count of 0.
    if (address.size() > 5)
        target = address;
    else if (address.empty())
        target = admin;
    if (target.empty() || !processor)
        return kRelayForwardOk;
    CEmailAddress parsed(target.c_str(), nullptr);
    // The raw text is searched for line breaks and TAB before the parsed form replaces it.
    if (target.find_first_of("\r\n\t") != std::string::npos || !parsed.IsValid(false) || !parsed.GetAddress())
        return kRelayForwardBadAddress;
    target = parsed.GetAddress();

    // The names "a\r\n b\n" give "a" and then "b"; blank lines and names the store doesn't find
    // are passed over without an error.
    while (!names.empty()) {
        size_t end = names.find('\n');
        std::string_view name = names.substr(0, end);
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' '))
            name.remove_suffix(1);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        if (name.empty())
            continue;
        std::unique_ptr<CStoreEmail> email = store.FindByName(std::string(name).c_str());
        if (!email)
            continue;
        email->ClearRecipients();
        // Removing entry 0 until none is left needs no index that would shift under the loop.
        while (email->envelope.GetRecipientCount() > 0)
            email->envelope.RemoveRecipient(0);
        const char* subject = email->subjectField.Get();
        email->subjectField.Set(("Fwd: " + std::string(subject ? subject : "")).c_str());
        if (*admin)
            email->SetSender(admin);
        email->SetModified(1);
        email->envelope.AddRecipient(target.c_str());
        // A message whose submission fails is not counted, and the loop goes on with the next
        // name.
        if (processor->Submit(&store, *email, true) && forwarded)
            ++*forwarded;
    }
    return kRelayForwardOk;
}
