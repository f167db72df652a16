// The mail root's views across mailboxes: shared folders, address-book
// notices and the status report.
#include "users/mailbox/mail_root.h"

#include "core/xml/xml_writer.h"
#include "users/user_database.h"

namespace {

void WriteTextAttribute(CStr& out, const char* name, const std::string& value)
{
    XMLWriteAttribute(out, -1, name, static_cast<int32_t>(value.size()), value.c_str());
}

}  // namespace

// Holds rootLock for the whole walk, so another thread that takes the same lock cannot change the
// table meanwhile. The folders in the result are bare pointers, and the lock no longer covers them
// once the caller has them.
std::vector<CSharedFolder> CMailRoot::GetSharedFolders(CUserDatabase& users, const CUser& user,
                                                       const CUserMailbox* exceptMailbox, char right)
{
    std::vector<CSharedFolder> shared;
    std::string identifier = user.GetName();
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    if (!table)
        return shared;
    CUser* owner = nullptr;
    for (auto& mailbox : *table) {
        if (mailbox.get() == exceptMailbox)
            continue;
        std::vector<CMailFolderStore*> folders = mailbox->ListFoldersWithRight(identifier, right);
        // The user lookup comes second, so it runs only for mailboxes that have a folder to show.
        // A mailbox whose address matches no user adds nothing to the list.
        if (folders.empty() ||
            users.FindUserByEmail(mailbox->GetAddress().c_str(), &owner, true) != CUserDB::kFound)
            continue;
        for (CMailFolderStore* folder : folders)
            shared.push_back(CSharedFolder{owner->GetName(), owner->GetSetting("e"), folder});
    }
    // One owner pointer serves every lookup in the loop, and its record is given back once, after
    // its last use.
    users.DeleteRecord(&owner);
    return shared;
}

int32_t CMailRoot::NotifyAddressChange(int32_t kind, int32_t flag, CUserMailbox& mailbox, const std::string& email)
{
    return listener ? listener->AddressChanged(kind, flag, mailbox.GetAddress(), mailbox, email) : 0;
}

int64_t CMailRoot::WriteStatusXML(CStr& out)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    // The total starts from a fixed 168 plus the lengths of four strings. Without a table it is
    // returned early, with out left untouched.
    int64_t memory = 168 + static_cast<int64_t>(root.size() + inboxName.size() + draftsName.size() + sentName.size());
    if (visiting)
        memory += visiting->GetMemorySize();
    if (!table)
        return memory;
    for (auto& mailbox : *table) {
        // The compaction state first: finding it loads the folder list.
        std::string compactFolder = mailbox->Compaction().CompactingFolderName();
        bool compacting = mailbox->Compaction().IsCompacting(nullptr);
        // NeedsCompaction is asked only while nothing is compacting, so a running compaction is
        // reported as "..." and not as "required".
        bool required = !compacting && mailbox->Compaction().NeedsCompaction();
        std::vector<std::string> folderNames = mailbox->GetFolderNames();
        int64_t bytes = mailbox->GetMemorySize();
        memory += bytes;
        XMLWriteOpenTag(out, nullptr, -1, "box", 1);
        WriteTextAttribute(out, "user", mailbox->GetUser());
        WriteTextAttribute(out, "dom", mailbox->GetDomain());
        WriteTextAttribute(out, "bytes", std::to_string(bytes));
        if (compacting) {
            WriteTextAttribute(out, "compact", "...");
            WriteTextAttribute(out, "compactfolder", compactFolder);
        } else {
            WriteTextAttribute(out, "compact", required ? "required" : "done");
        }
        std::vector<std::string> leaseNames = mailbox->Leases().ListLeaseNames();
        if (!leaseNames.empty()) {
            std::string joined;
            // Two leases named a and b give "a,b": the comma is left out while joined is still
            // empty.
            for (const std::string& name : leaseNames)
                joined += (joined.empty() ? "" : ",") + name;
            WriteTextAttribute(out, "clients", joined);
        }
        // A box without folders closes its own tag and skips the rest, so it gets neither a
        // closing element nor the line break.
        if (folderNames.empty()) {
            out.AppendSz("/>");
            continue;
        }
        out.AppendChar('>');
        for (const std::string& name : folderNames) {
            XMLWriteOpenTag(out, nullptr, -1, "folder", 1);
            WriteTextAttribute(out, "name", name);
            out.AppendSz("/>");
        }
        out.AppendSz("</box>\r\n");
    }
    return memory;
}
