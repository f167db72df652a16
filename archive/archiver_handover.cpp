// The Archiver's hand-over: messages move from Input to Queue and their
// paths are posted to the archive store's index.
#include "archive/archiver_handover.h"

#include "archive/archiver.h"

#include "archive/private_folder.h"
#include "core/logs/log.h"
#include "foundation/files/atomic_file.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "platform/thread.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "storage/release_batch.h"
#include "storage/storage_result.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Copies source over target through a synced temporary file renamed into
// place.
bool CopyFileAtomic(const std::string& source, const std::string& target)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    CAtomicFile file;
    if (!file.Begin(target, 0644))
        return false;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() > 0 && !file.Write(std::string_view(buffer, static_cast<size_t>(in.gcount()))))
            return false;
    }
    return !in.bad() && file.Commit(kAtomicSyncAll);
}

}  // namespace

CArchiverHandOver::CArchiverHandOver(CArchiver& archiver)
    : archiver(archiver), input(std::make_unique<CEmailStore>(nullptr, false)),
      queue(std::make_unique<CEmailStore>(nullptr, false))
{
}

CArchiverHandOver::~CArchiverHandOver() = default;

void CArchiverHandOver::OpenStores()
{
    input->Open("Input", archiver.PathIn("archive/input").c_str(), false, -1);
    input->Rescan();
    queue->Open("Queue", archiver.PathIn("archive/queue").c_str(), false, -1);
    queue->Files().maxCount = -1;
    queue->Rescan();
}

int CArchiverHandOver::CopyToInput(CEmail& email, bool leaving)
{
    // With the processor's release batch the copy comes into Input when the
    // batch is flushed, synced together with the batch's other new files
    // before the message leaves the work store, and is handed over then.
    CReleaseBatch* batch = leaving || !archiver.owner ? nullptr : archiver.owner->ReleaseBatch();
    // Storing gives the message the new file's path; it stays the work
    // store's message.
    const std::string ownPath = email.GetPath() ? email.GetPath() : "";
    std::string copy;
    int added;
    {
        std::lock_guard held(archiver.archiverLock);
        errno = 0;
        added = batch ? input->AddCommittingLater(&email, *batch) : input->Add(&email);
        const int error = errno;
        if (added == kStorageOk && !email.GetPath())
            added = kFileStoreWriteFailed;
        if (added == kStorageOk) {
            copy = email.GetPath();
            if (inputRefusal.Took())
                archiver.Log(kLogMessage, kLogGeneral, "SMTP: The archive input takes copies again");
        } else if (inputRefusal.Refused(WriteFailureReason(input->Files().Folder(), added, error))) {
            archiver.Log(kLogError, kLogCritical,
                "SMTP: The archive input %s takes no copies (%s): messages to archive wait until it does",
                input->Files().Folder().c_str(), inputRefusal.Reason().c_str());
        }
    }
    email.SetPath(ownPath.empty() ? nullptr : ownPath.c_str());
    email.SetModified(1);
    if (copy.empty())
        return added;
    std::vector<WaitingCopy> copies{{copy, email.GetId() ? email.GetId() : ""}};
    if (!batch) {
        HandOver(copies);
        return kStorageOk;
    }
    std::lock_guard held(archiver.archiverLock);
    const uint64_t flush = batch->NextFlush();
    auto [waiting, first] = committing.try_emplace(flush);
    if (first)
        batch->AfterFlush([this, flush](bool) { HandOverCommitted(flush); });
    waiting->second.push_back(std::move(copies.front()));
    return kStorageOk;
}

bool CArchiverHandOver::CopiesCommitting()
{
    std::lock_guard held(archiver.archiverLock);
    return !committing.empty();
}

void CArchiverHandOver::HandOverCommitted(uint64_t flush)
{
    std::vector<WaitingCopy> copies;
    {
        std::lock_guard held(archiver.archiverLock);
        if (auto waiting = committing.find(flush); waiting != committing.end()) {
            copies.swap(waiting->second);
            committing.erase(waiting);
        }
    }
    HandOver(copies);
    PostHeld(false);
}

void CArchiverHandOver::HandOver(const std::vector<WaitingCopy>& copies)
{
    for (const WaitingCopy& copy : copies)
        if (std::string queued = HandOverCopy(copy.path, copy.id.c_str()); !queued.empty())
            HoldForPost(std::move(queued));
    // What an earlier hand-over left in Input (these copies too when their
    // rename failed, or their batch's flush) goes through the walk of Input;
    // while Queue refuses copies, once a retry period.
    bool due;
    {
        std::lock_guard held(archiver.archiverLock);
        due = queueRefusal.TryDue();
    }
    if (due && InputWaiting())
        QueueInputForIndex(nullptr);
}

std::vector<std::string> CArchiverHandOver::TakeLeftPosts()
{
    std::vector<std::string> paths;
    std::lock_guard held(archiver.archiverLock);
    paths.swap(leftPosts);
    return paths;
}

int CArchiverHandOver::QueueInputForIndex(CThread* thread)
{
    std::vector<std::string> paths;
    std::set<std::string> failed;  // names that stay in Input this time
    while (static_cast<int32_t>(paths.size() + failed.size()) < kHandOverLimit) {
        if (thread && thread->IsStopRequested())
            break;
        {
            std::lock_guard held(archiver.archiverLock);
            std::unique_ptr<CEmail> email = input->GetFirst();
            while (email && failed.count(email->GetName()))
                email = input->GetNext();
            if (!email)
                break;
            errno = 0;
            const int moved = input->Move(email.get(), *queue, false);
            NoteQueueMove(email->GetName(), moved, errno);
            if (moved == kStorageOk) {
                paths.push_back(queue->Files().GetPathForDocument(email.get(), false));
                email->ReleaseData();
            } else {
                failed.insert(email->GetName());
            }
        }
        // Only an import thread pauses, and never holding the lock.
        if (thread && messagePause > 0)
            thread->Wait(messagePause);
    }
    return Post(std::move(paths));
}

std::string CArchiverHandOver::HandOverCopy(const std::string& inputPath, const char* id)
{
    if (!id || !*id)
        return std::string();
    std::lock_guard held(archiver.archiverLock);
    const std::string target = queue->Files().GetPath(id, false);
    // The copy was synced into Input with its folder. After a crash the
    // file is under one name or the other, and both folders are handed over
    // again (Input at the next hand-over, Queue at configuration), so the
    // rename needs no folder sync; the store syncs what it takes before the
    // file goes.
    // A failed rename leaves the copy to the walk of Input, which moves it
    // across file systems too and notes a refusal.
    if (std::rename(inputPath.c_str(), target.c_str()) != 0)
        return std::string();
    NoteQueueMove(id, kStorageOk, 0);
    input->Files().SubtractFromCount(1);
    queue->Files().AddToCount(1);
    return target;
}

bool CArchiverHandOver::InputWaiting()
{
    std::lock_guard held(archiver.archiverLock);
    return input->Files().Scan() == kStorageOk && input->Files().GetCount() > 0;
}

void CArchiverHandOver::NoteQueueMove(const std::string& name, int result, int errorNumber)
{
    std::lock_guard held(archiver.archiverLock);
    if (result == kStorageOk) {
        if (queueRefusal.Took())
            archiver.Log(kLogMessage, kLogGeneral, "The archive queue takes copies again");
        return;
    }
    if (queueRefusal.Refused(WriteFailureReason(queue->Files().Folder(), result, errorNumber)))
        archiver.Log(kLogError, kLogCritical,
            "The archive queue %s takes no copies (%s): they wait in the archive input",
            queue->Files().Folder().c_str(), queueRefusal.Reason().c_str());
    if (queueRefusal.FirstFor(name))
        archiver.Log(kLogError, kLogCritical,
            "Could not move the copy of email %s from the archive input into the archive queue (%s): it waits in "
            "the input and is moved again",
            name.c_str(), queueRefusal.Reason().c_str());
}

void CArchiverHandOver::HoldForPost(std::string path)
{
    std::lock_guard held(archiver.archiverLock);
    if (heldPosts.empty())
        heldSince = std::chrono::steady_clock::now();
    heldPosts.push_back(std::move(path));
}

void CArchiverHandOver::PostHeld(bool all)
{
    std::vector<std::string> paths;
    {
        std::lock_guard held(archiver.archiverLock);
        if (heldPosts.empty())
            return;
        const bool due = all || static_cast<int32_t>(heldPosts.size()) >= kHandOverLimit ||
                         !archiver.owner || archiver.owner->WaitingEmails() <= 0 ||
                         std::chrono::steady_clock::now() - heldSince >= kPostHold;
        if (!due)
            return;
        paths.swap(heldPosts);
    }
    Post(std::move(paths));
}

int CArchiverHandOver::Post(std::vector<std::string> paths)
{
    if (paths.empty())
        return 0;
    std::lock_guard held(archiver.archiverLock);
    queue->Files().SubtractFromCount(static_cast<int32_t>(paths.size()));
    if (!archiver.OnMainLoop()) {
        leftPosts.insert(leftPosts.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
        return 1;
    }
    return archiver.QueueForIndex(archiver.location, paths);
}

void CArchiverHandOver::RequeueAll()
{
    std::lock_guard held(archiver.archiverLock);
    // Every file of Queue goes: the copies held for a post too.
    heldPosts.clear();
    const std::string folder = queue->Files().Folder();
    std::vector<std::string> batch;
    bool any = false;
    auto post = [&] {
        if (batch.empty())
            return;
        archiver.RequeueForIndex(batch);
        queue->Files().SubtractFromCount(static_cast<int32_t>(batch.size()));
        batch.clear();
    };
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Temporary files of writes in progress are dot files.
        if (name.empty() || name[0] == '.' || !entry->is_regular_file(error))
            continue;
        if (!any)
            archiver.Log(kLogMessage, kLogGeneral, "Requeuing emails for index...");
        any = true;
        batch.push_back(entry->path().string());
        if (static_cast<int32_t>(batch.size()) == kHandOverLimit)
            post();
    }
    post();
    if (any)
        archiver.Log(kLogMessage, kLogGeneral, "Requeuing complete");
}

int CArchiverHandOver::AddFileToInput(const char* path, bool copy)
{
    if (!path || !*path)
        return 0;
    std::lock_guard held(archiver.archiverLock);
    const std::string folder = input->Files().Folder();
    if (!MakePrivateFolder(folder))
        return 0;
    const std::string target = folder + fs::path(path).filename().string();
    bool done;
    if (copy) {
        done = CopyFileAtomic(path, target);
    } else {
        std::error_code error;
        fs::rename(path, target, error);
        if (error == std::errc::cross_device_link) {
            done = CopyFileAtomic(path, target);
            if (done)
                fs::remove(path, error);
        } else {
            done = !error;
        }
    }
    // The store counts its folder again at its next use.
    input->Files().Invalidate();
    return done ? 1 : 0;
}

void CArchiverHandOver::MoveToErrorFolder(const char* path)
{
    if (!path || !*path)
        return;
    std::lock_guard held(archiver.archiverLock);
    const std::string folder = archiver.ArchiveFolder() + "error/";
    if (!MakePrivateFolder(folder))
        return;
    std::error_code error;
    fs::rename(path, folder + fs::path(path).filename().string(), error);
    if (!error)
        queue->Files().SubtractFromCount(1);
}
