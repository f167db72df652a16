// The blocker's notice to sender, administrators and forward address, and
// the kept copy in the Blocked Store.
#include "mailcore/blocker/blocker.h"

#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "mailcore/kept_mail_store.h"
#include "message/email.h"
#include "message/system_email.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Where a notice to the sender goes: the Return-Path, else the From:
// address, else the envelope sender without its BATV or SRS wrapping.
std::string NoticeAddressOfSender(CEmail* email)
{
    CEmailAddress address;
    if (const char* returnPath = email->traceFields.GetReturnPath(); returnPath && *returnPath) {
        address.Parse(returnPath, nullptr);
        // A return path that yields no address falls through to the From: address.
        if (address.GetAddress())
            return address.GetAddress();
    }
    if (const char* from = email->fromField.GetAddress(); from && *from)
        return from;
    if (const CEmailAddress* sender = email->envelope.GetSender(); sender && sender->GetAddress(true))
        return sender->GetAddress(true);
    return std::string();
}

}  // namespace

void CBlocker::SendNotice(CEmailStore* workStore, CEmail* email, BlockerVerdict& verdict)
{
    // A notice needs a recipient that was blocked or removed; a message that only lost an
    // attachment sends none.
    if ((verdict.blockedFor.count == 0 && verdict.removed.count == 0) ||
        !(actions & (kTellSender | kTellAdministrators | kForward)) || !owner || !workStore)
        return;
    CSZList* admins = GetAdminAddresses();
    std::unique_ptr<CSystemEmail> message =
        notice.CreateEmail(GetPrimaryDomain(), "blockedalert", &workStore->Files(), admins);
    if (!message)
        return;
    // With header false the address goes into the envelope alone. That is used for the
    // administrators, whose list CreateEmail has already been given. An empty address, as
    // NoticeAddressOfSender can return, is skipped.
    auto addressTo = [&](const std::string& address, bool header) {
        if (address.empty())
            return;
        if (header) {
            message->toField.AddText(address.c_str());
            message->toField.SetChanged();
        }
        message->envelope.AddRecipient(address.c_str());
    };
    if (actions & kTellSender)
        addressTo(NoticeAddressOfSender(email), true);
    if ((actions & kTellAdministrators) && admins)
        for (int32_t i = 0; i < admins->count; ++i)
            addressTo(admins->items[i] ? admins->items[i] : "", false);
    if (actions & kForward)
        addressTo(forwardAddress, true);
    // CreateEmail was given the work store's files, so a notice that goes to nobody, or that
    // Submit refuses below, is deleted from that store and not left behind.
    if (message->envelope.GetRecipientCount() == 0) {
        workStore->Delete(message.get());
        return;
    }
    // With adviseUser off the placeholder is replaced by nothing, so that it does not show in the
    // notice. Keep appends recipient lists to this same reason; a notice made before it quotes the
    // plain one.
    message->ReplaceInTemplates("<reason>", adviseUser && verdict.reason.data ? verdict.reason.data : "");
    CEmailAddressList concerned;
    for (const CEmailAddressList* list : {&verdict.blockedFor, &verdict.removed})
        for (int32_t i = 0; i < list->count; ++i)
            AddNamedAddress(concerned, list->items[i]->GetDisplayName(), list->items[i]->GetAddress());
    message->FillRecipients(GetLocalDomains(), email, &concerned, 1);
    if (!owner->Submit(workStore, *message, false))
        workStore->Delete(message.get());
}

std::unique_ptr<CEmail> CBlocker::Keep(CEmailStore* workStore, std::unique_ptr<CEmail> email, BlockerVerdict& verdict)
{
    const bool blocked = verdict.blocked;
    // A message that was only changed is kept as well, as a copy. Without the keep action or an
    // open store this whole part is skipped.
    if ((blocked || verdict.changed) && GetBlockedStore() && (actions & kKeep)) {
        // The kept message shows every recipient it was meant for.
        std::vector<std::string> putBack;
        // Extends the reason and puts the recipients back for the kept message. For the title
        // "Disallowed recipients" and two addresses a and b, the reason gains " (Disallowed
        // recipients: <a>, <b>, )".
        auto note = [&](const char* title, const CEmailAddressList& list) {
            if (list.count == 0)
                return;
            verdict.reason.AppendFormat(" (%s: ", title);
            for (int32_t i = 0; i < list.count; ++i) {
                const char* address = list.items[i]->GetAddress();
                verdict.reason.AppendFormat("<%s>, ", address);
                email->toField.AddText(address);
                email->envelope.AddRecipient(address);
                putBack.emplace_back(address);
            }
            verdict.reason.AppendSz(")");
        };
        note("Blocked for recipients", verdict.blockedFor);
        note("Disallowed recipients", verdict.removed);
        if (!putBack.empty())
            email->toField.SetChanged();
        // Set after both notes, so that the stored reason includes the recipient lists.
        email->SetMeta("reason", verdict.reason.data ? verdict.reason.data : "");
        email->SetMeta("advice", verdict.advice.data ? verdict.advice.data : "");
        if (!blocked) {
            keptStore->Copy(*this, workStore, email.get());
            for (const std::string& address : putBack)
                email->RemoveAddress(address.c_str());
            return email;
        }
        // A blocked message must leave the work store even if it cannot be kept, so a failed move
        // ends in deletion. The caller gets null either way.
        if (keptStore->Move(*this, workStore, email.get()) != kStorageOk)
            workStore->Delete(email.get());
        return nullptr;
    }
    if (!blocked)
        return email;
    workStore->Delete(email.get());
    return nullptr;
}
