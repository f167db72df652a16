// The Archiver's hand-over: its two working stores (Input and Queue), the
// moves from Input to Queue and the posts of the Queue's files to the
// archive store's index.
//
// Every call takes the archiver lock where it touches the stores or the
// waiting paths; the refusals are read and changed under that lock.
#pragma once

#include "archive/archive_folder_refusal.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CArchiver;
class CEmail;
class CEmailStore;
class CThread;

class CArchiverHandOver {
public:
    // At most so many messages move from Input to Queue per hand-over, and
    // so many paths go into one post of the Queue's files.
    static constexpr int32_t kHandOverLimit = 512;
    // The longest an SMTP copy handed over to Queue waits for its post while
    // more mail waits in the processor.
    static constexpr std::chrono::milliseconds kPostHold{1000};

    // ms between two messages of an import thread's hand-over.
    int32_t messagePause = 0;

    explicit CArchiverHandOver(CArchiver& archiver);
    ~CArchiverHandOver();

    // Opens Input and Queue under "archive/" of the working folder.
    void OpenStores();
    CEmailStore& Input() { return *input; }
    CEmailStore& Queue() { return *queue; }
    // Whether Input, and Queue, refuses the copies written into it; read and
    // changed under the archiver lock.
    CArchiveFolderRefusal& InputRefusal() { return inputRefusal; }
    CArchiveFolderRefusal& QueueRefusal() { return queueRefusal; }

    // Copies the message into Input (its own path kept) and hands the copy
    // over to Queue: with the processor's release batch (unless the message
    // is leaving the work store now) once the batch is flushed, else at
    // once. kStorageOk, or the store's failure (Input's refusal noted).
    int CopyToInput(CEmail& email, bool leaving);
    // Whether SMTP copies wait for a flush of the processor's batch.
    bool CopiesCommitting();
    // Moves up to kHandOverLimit messages from Input to Queue and posts
    // their paths; an import thread passes itself, so that its stop request
    // ends the hand-over and it pauses messagePause between messages. The
    // post's result (1 when a request was queued or, on an import thread,
    // left to the main loop).
    int QueueInputForIndex(CThread* thread);
    // Whether Input holds files (counted again after a change).
    bool InputWaiting();
    // Posts the kept SMTP copies when all is set, when kHandOverLimit wait,
    // when no more mail waits in the processor, or when the first waited
    // kPostHold.
    void PostHeld(bool all);
    // Posts every file of the Queue folder again, kHandOverLimit per post
    // (the copies waiting for their post among them).
    void RequeueAll();
    // The paths an import thread handed over, for the main loop to post.
    std::vector<std::string> TakeLeftPosts();
    // Places the message file at path into Input under its own name:
    // copied (through a temporary file that is synced and renamed into
    // place) or moved. 1 done, 0 failed.
    int AddFileToInput(const char* path, bool copy);
    // Moves the file to "archive/error/<name>" (the folder made 0700 when
    // missing); the Queue's count falls when it moved. Nothing for an
    // empty path.
    void MoveToErrorFolder(const char* path);

private:
    // A copy in Input waiting for its hand-over: its path and the id it
    // takes in Queue.
    struct WaitingCopy {
        std::string path;
        std::string id;
    };
    // Hands over the copies that waited for the flush numbered flush (just
    // ended), and posts them when PostHeld's rule says so.
    void HandOverCommitted(uint64_t flush);
    // Renames the copy at inputPath to the Queue file of id, without loading
    // it again: the Queue path, "" when the rename failed (the copy stays
    // in Input).
    std::string HandOverCopy(const std::string& inputPath, const char* id);
    // Renames the copies from Input to Queue, holding them for a post, and
    // hands over what else waits in Input.
    void HandOver(const std::vector<WaitingCopy>& copies);
    // Notes the outcome of a move from Input into Queue: on failure Queue's
    // refusal, and the message named in the log once a refusal; the end of
    // a refusal is logged. Under the archiver lock.
    void NoteQueueMove(const std::string& name, int result, int errorNumber);
    // Keeps a Queue path for a later post (main loop).
    void HoldForPost(std::string path);
    // Posts paths (main loop), or keeps them for the main loop.
    int Post(std::vector<std::string> paths);

    CArchiver& archiver;
    std::unique_ptr<CEmailStore> input;
    std::unique_ptr<CEmailStore> queue;
    std::vector<std::string> leftPosts;  // paths an import thread handed over
    std::vector<std::string> heldPosts;  // SMTP copies in Queue awaiting their post
    // SMTP copies awaiting their flush of the processor's batch, by the
    // number of that flush (a flush may be under way while the next fills).
    std::map<uint64_t, std::vector<WaitingCopy>> committing;
    CArchiveFolderRefusal inputRefusal;  // Input's refusal of SMTP copies
    CArchiveFolderRefusal queueRefusal;  // Queue's refusal of the copies in Input
    std::chrono::steady_clock::time_point heldSince;  // when the first of them came
};
