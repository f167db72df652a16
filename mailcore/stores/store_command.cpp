// The EMAILSTORE administration command.
#include "mailcore/stores/store_command.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/search.h"
#include "foundation/text/verb_table.h"
#include "host/admin_reply.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "mailcore/stores/store_owner.h"
#include "message/email.h"
#include "message/email_address_list.h"
#include "message/ndr_settings.h"
#include "message/store_email.h"
#include "message/system_email.h"
#include "net/http_request.h"
#include "storage/document_file_store.h"
#include "storage/email_store.h"

#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

namespace {

// The request's item name, "" without a request.
std::string StoreParam(CHTTPRequest* request, const char* name)
{
    return request ? request->GetParamText(name) : "";
}

constexpr int32_t kStoreGroups = 32;
// The largest message file "get" writes into a reply.
constexpr int32_t kExportLimit = 16 * 1024 * 1024;

// The request body, empty when there is no request or no body.
std::string_view RequestBody(CHTTPRequest* request)
{
    return request ? request->GetBody() : std::string_view();
}

// The ids of the body's "n@#id" lines by group n (0 to 31); other lines
// are left out.
std::array<std::vector<std::string>, kStoreGroups> GroupsOf(std::string_view body)
{
    std::array<std::vector<std::string>, kStoreGroups> groups;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        // A line such as "3@#abc" puts "abc" into group 3. Trailing carriage returns and blanks
        // are cut first so that they do not become part of the id.
        std::string_view line = body.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        const size_t mark = line.find("@#");
        // The group number must have one or two characters and the id at least one. The limit also
        // keeps the sum below small, so it cannot overflow.
        if (mark == 0 || mark == std::string_view::npos || mark > 2 || mark + 2 >= line.size())
            continue;
        int group = 0;
        bool digits = true;
        for (char c : line.substr(0, mark)) {
            digits = digits && c >= '0' && c <= '9';
            group = group * 10 + (c - '0');
        }
        // Two digits can reach 99, so the range is checked before indexing: "31@#x" is kept and
        // "32@#x" is left out.
        if (digits && group < kStoreGroups)
            groups[static_cast<size_t>(group)].emplace_back(line.substr(mark + 2));
    }
    return groups;
}

void CopyIds(CSZList& list, const std::vector<std::string>& ids)
{
    for (const std::string& id : ids)
        list.AddCopy(id.c_str());
}

// Line ends become CR LF.
std::string CrLfLines(const std::string& text)
{
    // Existing carriage returns are dropped and one is written before each line feed, so "a\nb"
    // and "a\r\nb" give the same result and no line end is doubled.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            continue;
        if (text[i] == '\n')
            out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

void CStoreCommand::Configure(const CConfig& config, CXMLElement* root)
{
    CStr text;
    // Forward compares its target with this address to decide whether to write a support report;
    // while it is empty, no report is made.
    config.GetString(root, ConfigKey("administrator:storeforwardsupport"), text);
    supportAddress = text.data ? text.data : "";
}

// Searches the exposed stores of the owners in list order and returns the first match. The owner
// result is cleared up front, so it is null whenever no store is found and set whenever one is. A
// null name is allowed and finds nothing.
CEmailStore* CStoreCommand::FindComponentStore(const char* name, CStoreOwner** owner) const
{
    if (owner)
        *owner = nullptr;
    if (!name)
        return nullptr;
    for (CStoreOwner* candidate : owners) {
        for (int32_t i = 0; candidate && i < candidate->GetExposedStoreCount(); ++i) {
            CEmailStore* store = candidate->GetExposedStore(i);
            if (store && store->GetHeaderName() == name) {
                if (owner)
                    *owner = candidate;
                return store;
            }
        }
    }
    return nullptr;
}

void CStoreCommand::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CStoreCommand> kVerbs[] = {{"EMAILSTORE", &CStoreCommand::Command}};
    verbs.Add(*this, kVerbs);
}

int32_t CStoreCommand::Command(CHTTPRequest* request, CAdminReply* reply)
{
    // The first handler runs the verb. Verbs that work on listed messages share PerMessage, which
    // calls the second handler for each group without testing it, so such a row must always name
    // one.
    static const StoreVerb kStoreVerbs[] = {
        {"empty", &CStoreCommand::Empty},
        {"purgeall", &CStoreCommand::PurgeAll},
        {"list", &CStoreCommand::ListVerb},
        {"getfile", &CStoreCommand::Refused},
        {"vacuum", &CStoreCommand::Vacuum},
        {"get", &CStoreCommand::GetVerb},
        {"mark", &CStoreCommand::PerMessage, &CStoreCommand::MarkGroup},
        {"delete", &CStoreCommand::PerMessage, &CStoreCommand::DeleteGroup},
        {"undelete", &CStoreCommand::PerMessage, &CStoreCommand::UndeleteGroup},
        {"purge", &CStoreCommand::PerMessage, &CStoreCommand::PurgeGroup},
        {"send", &CStoreCommand::PerMessage, &CStoreCommand::SendGroup},
        {"fwd", &CStoreCommand::PerMessage, &CStoreCommand::ForwardGroup},
        {"return", &CStoreCommand::PerMessage, &CStoreCommand::ReturnGroup},
    };
    const std::string storeName = StoreParam(request, "store");
    CStoreOwner* storeOwner = nullptr;
    // The store is resolved before the verb, so a wrong store name is reported even when the verb
    // is unknown too. A store found here also comes with its owner, which is why Empty can use the
    // owner without a null test.
    CEmailStore* store = FindComponentStore(storeName.c_str(), &storeOwner);
    if (!store)
        return kStoreCommandNoStore;
    const std::string verb = StoreParam(request, "verb");
    const StoreVerb* known = FindVerb(kStoreVerbs, verb.c_str());
    // Any other verb does nothing.
    if (!known)
        return kStoreCommandOk;
    return (this->*known->run)({request, reply, *store, storeOwner, storeName, *known});
}

int32_t CStoreCommand::Empty(const StoreCall& call)
{
    // The owner is told first, while the messages are still in the store.
    call.owner->OnStoreEmptying(call.store);
    call.store.Clear(-1);
    return kStoreCommandOk;
}

int32_t CStoreCommand::PurgeAll(const StoreCall& call)
{
    // "all" may stand anywhere in the value and in any case. It widens the purge from the named
    // store to the exposed stores of all owners, though the named store must still exist for the
    // command to get this far.
    if (FindNoCaseFrom(StoreParam(call.request, "filterstore"), "all") == std::string::npos) {
        call.store.PurgeDeleted();
        return kStoreCommandOk;
    }
    for (CStoreOwner* owner : owners)
        for (int32_t i = 0; owner && i < owner->GetExposedStoreCount(); ++i)
            if (CEmailStore* each = owner->GetExposedStore(i))
                each->PurgeDeleted();
    return kStoreCommandOk;
}

int32_t CStoreCommand::ListVerb(const StoreCall& call)
{
    return call.reply ? List(call.request, call.store, call.storeName, *call.reply) : kStoreCommandListFailed;
}

// Files are not handed out by this command.
int32_t CStoreCommand::Refused(const StoreCall&)
{
    return kStoreCommandFailed;
}

int32_t CStoreCommand::Vacuum(const StoreCall& call)
{
    call.store.ReleaseDatabases();
    return kStoreCommandOk;
}

int32_t CStoreCommand::GetVerb(const StoreCall& call)
{
    return call.reply ? Get(call.request, call.store, *call.reply) : kStoreCommandFailed;
}

int32_t CStoreCommand::List(CHTTPRequest* request, CEmailStore& store, const std::string& storeName,
                            CAdminReply& reply)
{
    const std::string status = StoreParam(request, "filterstatus");
    // "all" gives 3, "deleted" gives 1, and anything else, an absent parameter included, gives 2.
    // The store bit is then added: listing "spam" with a store filter of "all" and status
    // "deleted" yields 0x21, and "norm" raises that to 0x221.
    int32_t flags = strcasecmp(status.c_str(), "all") == 0 ? 3 : strcasecmp(status.c_str(), "deleted") == 0 ? 1 : 2;
    const bool filterAll = FindNoCaseFrom(StoreParam(request, "filterstore"), "all") != std::string::npos;
    flags |= storeName == "spam" && filterAll ? 0x20 : 0x10;
    if (ParseBool(StoreParam(request, "norm").c_str()))
        flags |= 0x200;
    const std::string since = StoreParam(request, "ifmodifiedsince");
    const std::string startFrom = StoreParam(request, "startfrom");
    const std::string count = StoreParam(request, "count");
    const std::string filter = StoreParam(request, "filter");
    const std::string order = StoreParam(request, "order");
    EmailStoreListing listing;
    listing.flags = flags;
    listing.out = &reply.text;
    // The parameter is an offset in seconds added to the current time, not a point in time: "-60"
    // means one minute ago. Without it the value is -1.
    listing.changedSince = since.empty() ? -1 : static_cast<int64_t>(std::time(nullptr)) + std::atoll(since.c_str());
    listing.first = startFrom.empty() ? 0 : std::atoi(startFrom.c_str());
    // Without a count, the span is 1000. Text that is no number becomes 0 through atoi, here as
    // for the start position.
    listing.span = count.empty() ? 1000 : std::atoi(count.c_str());
    // The listing only points into these local strings, so they have to stay alive and unchanged
    // until StatusXML returns.
    listing.filterText = filter.c_str();
    listing.sortKeys = order.c_str();
    const int result = store.StatusXML(listing);
    // Kept apart from failure so that the caller can tell an unchanged store from a listing that
    // went wrong.
    if (result == kEmailStoreNothingNew)
        return kStoreCommandNotModified;
    return result == kEmailStoreOk ? kStoreCommandOk : kStoreCommandListFailed;
}

int32_t CStoreCommand::Get(CHTTPRequest* request, CEmailStore& store, CAdminReply& reply)
{
    // The id may come bare or in the form used by request bodies: "3@#abc" is cut to "abc", and
    // "3@#" leaves nothing and fails.
    std::string id = StoreParam(request, "uid");
    if (const size_t mark = id.find("@#"); mark != std::string::npos)
        id = id.substr(mark + 2);
    if (id.empty())
        return kStoreCommandFailed;
    CStr holder, name;
    CEmailStore* source = &store;
    // The named store may refer to a message held by another one. The export then uses that store,
    // and it falls back to the named store when the holder is unknown or not exposed.
    if (store.FindStoreOf(id.c_str(), holder, name) == kEmailStoreOk)
        if (CEmailStore* found = FindComponentStore(holder.data, nullptr))
            source = found;
    return source->Export(id.c_str(), reply.text, kExportLimit) == kEmailStoreOk ? kStoreCommandOk
                                                                                : kStoreCommandFailed;
}

// Runs the verb's group handler once for each non-empty group of ids in the request body. A
// failing group does not stop the later ones; the last failure becomes the result.
int32_t CStoreCommand::PerMessage(const StoreCall& call)
{
    if (RequestBody(call.request).empty())
        return kStoreCommandNoBody;
    int32_t result = kStoreCommandOk;
    for (const std::vector<std::string>& group : GroupsOf(RequestBody(call.request))) {
        if (group.empty())
            continue;
        CStr holder, name;
        CStoreOwner* owner = nullptr;
        // Only the first id of a group is looked up, and its store is used for the whole group.
        // The sender of the request must therefore number messages so that one group never mixes
        // stores.
        CEmailStore* store = call.store.FindStoreOf(group.front().c_str(), holder, name) == kEmailStoreOk
                                 ? FindComponentStore(holder.data, &owner)
                                 : nullptr;
        // A group whose store cannot be found is passed over and does not change the result.
        if (!store)
            continue;
        if (const int32_t one = (this->*call.verb.perGroup)({call.request, *store, owner, group});
            one != kStoreCommandOk)
            result = one;
    }
    return result;
}

// Asks for nothing to be done to the messages.
int32_t CStoreCommand::MarkGroup(const MessageGroup&)
{
    return kStoreCommandOk;
}

int32_t CStoreCommand::DeleteGroup(const MessageGroup& group)
{
    CSZList ids;
    CopyIds(ids, group.ids);
    // The owner gets the first chance to delete in its own way; the messages are marked deleted
    // here only when there is no owner or it returns false.
    if (!group.owner || !group.owner->DeleteFromStore(group.store, ids))
        group.store.MarkDeletedList(ids);
    return kStoreCommandOk;
}

int32_t CStoreCommand::UndeleteGroup(const MessageGroup& group)
{
    CSZList ids;
    CopyIds(ids, group.ids);
    // Restoring comes before the notice, so the owner is called when the restore has already been
    // requested from the store.
    group.store.RestoreList(ids);
    if (group.owner)
        group.owner->OnStoreUndeleted(group.store, ids);
    return kStoreCommandOk;
}

int32_t CStoreCommand::PurgeGroup(const MessageGroup& group)
{
    CSZList ids;
    CopyIds(ids, group.ids);
    group.store.MarkPurgeList(ids);
    return kStoreCommandOk;
}

int32_t CStoreCommand::SendGroup(const MessageGroup& group)
{
    CSZList ids;
    CopyIds(ids, group.ids);
    // This flag is meant for the owner alone. Send reads the "mark" text again and uses it as a
    // subject prefix, so "option" has no effect there.
    const bool mark =
        !StoreParam(group.request, "mark").empty() ||
        FindNoCaseFrom(StoreParam(group.request, "option"), "mark") != std::string::npos;
    // An owner that returns true has dealt with the whole group, and sending the messages again
    // below would duplicate its work.
    if (group.owner && group.owner->ReleaseFromStore(group.store, ids, mark))
        return kStoreCommandOk;
    for (const std::string& id : group.ids)
        Send(group.request, group.store, group.owner, id);
    return kStoreCommandOk;
}

int32_t CStoreCommand::ForwardGroup(const MessageGroup& group)
{
    for (const std::string& id : group.ids)
        Forward(group.request, group.store, id);
    return kStoreCommandOk;
}

int32_t CStoreCommand::ReturnGroup(const MessageGroup& group)
{
    int32_t result = kStoreCommandOk;
    // Each message is tried even after a failure, and the last failing code is what the caller
    // sees.
    for (const std::string& id : group.ids)
        if (const int32_t one = Return(group.request, group.store, group.owner, id); one != kStoreCommandOk)
            result = one;
    return result;
}

// Sends one stored message again. With a queue store set, messages from the error and sent stores
// are moved into the queue; otherwise the message goes to the processor. A message that no longer
// exists is ignored, and the group still reports success.
void CStoreCommand::Send(CHTTPRequest* request, CEmailStore& store, CStoreOwner* owner, const std::string& id)
{
    std::unique_ptr<CStoreEmail> email = store.FindByName(id.c_str());
    if (!email)
        return;
    if (const std::string mark = StoreParam(request, "mark"); !mark.empty())
        email->subjectField.Prefix(mark.c_str());
    CStoreEmail* stored = email.get();
    if (&store == errorStore && queueStore) {
        const bool force = !StoreParam(request, "force").empty();
        if (force)
            stored->RemoveFailedRecipients();
        stored->RemoveClosedRecipients(false);
        stored->SetMeta("resent", force ? "admin" : "forced");
        // The message moves only while some recipient has not failed: with 3 recipients, 2 failed
        // ones let it go and 3 keep it where it is. The retry count restarts at 0 for the new
        // attempt.
        if (stored->CountFailedRecipients() < stored->envelope.GetRecipientCount()) {
            stored->retryCount = 0;
            stored->SetModified(1);
            store.Move(stored, *queueStore, false);
        }
        return;
    }
    if (&store == sentStore && queueStore) {
        stored->ClearRecipients();
        store.Move(stored, *queueStore, false);
        return;
    }
    if (!processor)
        return;
    const char* section = owner ? owner->GetStoreSection() : "";
    // The owner's section names the meta value to read. A message marked "blocked" there enters
    // through SubmitAfterProcesses, which takes over the object; in the other case it remains
    // owned here. The state is compared before the move because it comes from the message.
    const char* state = section && *section ? email->metaValues.Get(section) : nullptr;
    if (state && std::strcmp(state, "blocked") == 0)
        processor->SubmitAfterProcesses(&store, std::move(email), false);
    else
        processor->Submit(&store, *email, false);
}

void CStoreCommand::Forward(CHTTPRequest* request, CEmailStore& store, const std::string& id)
{
    CSZList* admins = processor ? processor->GetAdminAddresses() : nullptr;
    const char* sender = admins && admins->count > 0 && admins->items[0] ? admins->items[0] : "";
    std::string address = StoreParam(request, "address");
    // The support address is compared without regard to case and leads to a separate report
    // instead of a plain forward. This is tested before the fallback to the administrator, so an
    // empty request address never selects it.
    if (!supportAddress.empty() && strcasecmp(address.c_str(), supportAddress.c_str()) == 0) {
        ReportToSupport(request, store, id, sender);
        return;
    }
    if (address.empty() && *sender)
        address = sender;
    // An address of five characters or fewer is not used, and nothing is sent. This also covers an
    // empty one when no administrator address could replace it.
    if (address.size() <= 5 || !processor)
        return;
    std::unique_ptr<CStoreEmail> email = store.FindByName(id.c_str());
    if (!email)
        return;
    // The old envelope recipients must go, or the forwarded message would be addressed to them
    // again. Removing index 0 until none is left avoids skipping entries as the list shrinks.
    while (email->envelope.GetRecipientCount() > 0)
        email->envelope.RemoveRecipient(0);
    CStr subject;
    subject.Format("Fwd: %s", email->subjectField.Get() ? email->subjectField.Get() : "");
    email->subjectField.Set(subject.data);
    email->SetSender(sender);
    email->SetFrom(sender);
    email->envelope.AddRecipient(address.c_str());
    email->ClearRecipients();
    email->SetModified(1);
    email->SetHeader("X-TWK-AutoGenerated:", "StoreForward");
    processor->Submit(&store, *email, true);
}

void CStoreCommand::ReportToSupport(CHTTPRequest* request, CEmailStore& store, const std::string& id,
                                    const char* sender)
{
    if (!processor || !processStore)
        return;
    // The original may be gone by now. The report is sent all the same, with an empty subject part
    // and reason and a note in place of the file text.
    std::unique_ptr<CEmail> original = store.FindByName(id.c_str());
    CStr file;
    // An export that succeeds but yields no bytes counts as unreadable, so no empty attachment is
    // added.
    const bool readable = store.Export(id.c_str(), file, kExportLimit) == kEmailStoreOk && file.length > 0;
    CEmail report;
    if (report.Create(&processStore->Files(), processor->GetPrimaryDomain(), 0) != kEmailOk)
        return;
    const char* subject = original && original->subjectField.Get() ? original->subjectField.Get() : "";
    report.subjectField.Set(("JUNK-FWD: " + std::string(subject)).c_str());
    const char* reason = original ? original->metaValues.Get("reason") : nullptr;
    CStr text("Attached is the TWML file from the customer\r\nCustomers installation info:\r\n\r\n");
    text.AppendFormat("Product name: \t%s\r\nProduct version: \t%s.%s\r\nReason: \t %s\r\n", productName.c_str(),
                      version.c_str(), build.c_str(), reason ? reason : "");
    if (const std::string comment = StoreParam(request, "content"); !comment.empty())
        text.AppendFormat("Comment: %s\r\n", comment.c_str());
    text.AppendSz("\r\n\r\n[TWML-START]\r\n");
    if (readable)
        text.Append(file.length, file.data);
    else
        text.AppendSz("Cannot read file from junk store. Is it deleted?");
    text.AppendSz("\r\n[TWML-END]\r\n\r\n");
    report.AddPartOfKind(kMimeTextPlain, kTransfer8bit, text.data, nullptr, kMultipartMixed);
    report.SetSender(sender);
    report.SetFrom(sender);
    report.envelope.AddRecipient(supportAddress.c_str());
    report.toField.AddText(supportAddress.c_str());
    // The file travels twice, inside the body between its markers and as an attachment named after
    // the message id.
    if (readable) {
        const std::string fileName = id + ".twml";
        report.AddAttachment("text/twml", "8bit", fileName.c_str(), file, nullptr, nullptr);
    }
    report.SetHeader("X-TWK-AutoGenerated:", "StoreForward");
    processor->Submit(processStore, report, false);
}

int32_t CStoreCommand::Return(CHTTPRequest* request, CEmailStore& store, CStoreOwner* owner, const std::string& id)
{
    // The owner's template is checked before the message is looked for, so an owner without one
    // gives its own error code for every id.
    const CNDRSettings* settings = owner ? owner->GetReturnTemplate() : nullptr;
    if (!settings)
        return kStoreCommandNoTemplate;
    std::unique_ptr<CEmail> email = store.FindByName(id.c_str());
    // A message that has already disappeared counts as done, not as a failure of the group.
    if (!email || !processor)
        return kStoreCommandOk;
    // The notice goes to the first address available: the return path, then the From address, then
    // the envelope sender.
    std::string to;
    if (const char* path = email->traceFields.GetReturnPath(); path && *path)
        to = path;
    else if (const char* from = email->fromField.GetAddress(); from && *from)
        to = from;
    else if (const CEmailAddress* sender = email->envelope.GetSender(); sender && sender->GetAddress())
        to = sender->GetAddress();
    const std::string kind = StoreParam(request, "systype");
    std::unique_ptr<CSystemEmail> notice =
        settings->CreateEmail(processor->GetPrimaryDomain(), kind.c_str(),
                              processStore ? &processStore->Files() : nullptr, processor->GetAdminAddresses());
    if (!notice)
        return kStoreCommandFailed;
    // The reason comes from a request and may use bare line feeds, so its line ends are made
    // uniform before it enters the mail text.
    notice->ReplaceInTemplates("<reason>", CrLfLines(StoreParam(request, "reason")).c_str());
    CEmailAddressList recipients;
    recipients.AddText(to.c_str());
    notice->FillRecipients(processor->GetLocalDomains(), email.get(), &recipients, 1);
    notice->envelope.AddRecipient(to.c_str());
    notice->toField.AddText(to.c_str());
    if (log) {
        const char* subject = email->subjectField.Get() ? email->subjectField.Get() : "";
        const char* from = email->fromField.GetAddress() ? email->fromField.GetAddress() : "";
        // One of two lines is written: with debug logging on it includes both addresses, otherwise
        // only the subject.
        if (log->Passes(kLogMessage, kLogDebug))
            log->Printf(kLogMessage, kLogDebug, "Admin returned email '%s' <%s> to sender '%s'", subject, from,
                        to.c_str());
        else
            log->Printf(kLogMessage, kLogGeneral, "Admin returned email '%s' to sender", subject);
    }
    processor->Submit(processStore, *notice, false);
    // Deleting comes last because the recipients and the log line above still read the original.
    // When no notice can be created, the early return leaves the message in the store.
    store.Delete(email.get());
    return kStoreCommandOk;
}
