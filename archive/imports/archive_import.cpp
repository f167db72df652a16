// The import sources' common base: schedule, mailbox pass, message names
// and the hand-over to the Archiver.
#include "archive/imports/archive_import.h"

#include "archive/private_folder.h"
#include "core/logs/log.h"
#include "foundation/files/mem_stream.h"
#include "foundation/files/temp_file.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_or_empty.h"
#include "message/email.h"
#include "message/email_address.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The bytes a message name never keeps from its mailbox's name.
bool IsNameBreaker(unsigned char c)
{
    static constexpr std::string_view kBreakers = ".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\";
    // c is unsigned so that the comparisons with values above 0x7F hold; a signed char would be
    // negative there and match none of them.
    return kBreakers.find(static_cast<char>(c)) != std::string_view::npos || c == 0x92 || c == 0xA3 || c == 0x80 ||
           c == 0xAC;
}

// A header's value, trimmed, or "".
std::string ImportHeaderText(CEmail& email, const char* field)
{
    const char* value = email.GetHeaderValue(static_cast<int32_t>(std::strlen(field)), field);
    return std::string(TrimmedView(TextOrEmpty(value)));
}

}  // namespace

CArchiveImport::CArchiveImport(CImportHost& importHost, const char* sourceName, int runContinuously, ClockSource now)
    : CThread(sourceName), host(importHost), name(sourceName ? sourceName : ""), clock(now), continuous(runContinuously)
{
    initialDelay = 30000;
    stepInterval = 0;
}

// ownedHost is declared before host in the class and so is initialised first; with the two fields
// swapped, host would be bound through a pointer not yet set.
CArchiveImport::CArchiveImport(std::unique_ptr<CImportHost> importHost, const char* sourceName, int runContinuously,
                               ClockSource now)
    : CThread(sourceName), ownedHost(std::move(importHost)), host(*ownedHost), name(sourceName ? sourceName : ""),
      clock(now), continuous(runContinuously)
{
    initialDelay = 30000;
    stepInterval = 0;
}

CArchiveImport::~CArchiveImport()
{
    // The thread has to end before the lock, the store and the mailbox state are destroyed, since
    // its passes use them.
    Stop();
}

void CArchiveImport::SetSchedule(int runContinuously, int64_t intervalMs, int32_t nice)
{
    std::lock_guard held(lock);
    continuous = runContinuously;
    // With nice 100 the pauses are 200, 100 and 10 ms, the same as the fields' defaults; with nice
    // 5 the message pause is 5 * 10 / 100 = 0, which PauseFor takes as no wait.
    mailboxPause = nice * 200 / 100;
    folderPause = nice * 100 / 100;
    messagePause = nice * 10 / 100;
    interval = intervalMs;
}

void CArchiveImport::Start()
{
    CThread::Start(nullptr, kStartDelayMs);
}

int32_t CArchiveImport::Setup(const std::string& kind, const std::string& storeKind, int32_t setUpFlags)
{
    // Paths are gathered under the lock and handed over after it is released, so that
    // AddFileToInput does not run with the lock held.
    std::vector<std::string> leftovers;
    {
        std::lock_guard held(lock);
        flags = setUpFlags;
        const std::string working = host.WorkingFolder();
        dataDir = working + "data/" + kind;
        toDate = 0;
        passDone = false;
        current = 0;
        // The store is opened only once the state folder exists. On failure the flags, toDate and
        // the pass position have already been reset.
        if (!MakePrivateFolder(dataDir) || !store.Open(working + "archive/" + storeKind, name))
            return kImportUnreadable;
        leftovers = store.Files();
    }
    // A file that cannot be queued is logged and the loop goes on; Setup still returns kImportOk.
    for (const std::string& path : leftovers)
        if (!host.AddFileToInput(path.c_str()))
            Log(kLogError, kLogCritical, "%s could not queue email <%s>", name.c_str(), path.c_str());
    return kImportOk;
}

void CArchiveImport::SetupMailboxes()
{
    Log(kLogMessage, kLogGeneral, "%s Setting up mailboxes", name.c_str());
    // The result is only logged and not passed on. A source whose FindMailboxes does not call
    // SetMailboxes keeps the list it had.
    const int32_t result = FindMailboxes();
    if (result == kImportNoMailboxes)
        Log(kLogMessage, kLogGeneral, "%s No mailboxes found", name.c_str());
    else if (result != kImportOk)
        Log(kLogMessage, kLogGeneral, "%s Error looking for mailboxes", name.c_str());
    else
        Log(kLogMessage, kLogGeneral, "%s Iterating mailboxes", name.c_str());
}

void CArchiveImport::SetMailboxes(std::vector<std::string> list)
{
    // Keeps the first of equal names and the order of the list, comparing case exactly: A, B, A, a
    // becomes A, B, a. This runs on a local list, so the lock is held only for the swap.
    std::vector<std::string> unique;
    for (std::string& mailbox : list)
        if (std::find(unique.begin(), unique.end(), mailbox) == unique.end())
            unique.push_back(std::move(mailbox));
    std::lock_guard held(lock);
    mailboxes = std::move(unique);
    // The index belongs to the old list, so it has to be reset under the same lock as the list
    // itself.
    current = 0;
    passDone = false;
}

std::vector<std::string> CArchiveImport::Mailboxes()
{
    return ReadLocked(mailboxes);
}

void CArchiveImport::SetToDate(time_t to)
{
    std::lock_guard held(lock);
    toDate = to;
}

time_t CArchiveImport::GetToDate()
{
    return ReadLocked(toDate);
}

int64_t CArchiveImport::IntervalMs()
{
    return ReadLocked(interval);
}

int32_t CArchiveImport::Flags()
{
    return ReadLocked(flags);
}

void CArchiveImport::SetRestrict(int on)
{
    std::lock_guard held(lock);
    restrict = on;
}

void CArchiveImport::ResetProgress()
{
    std::lock_guard held(lock);
    std::error_code error;
    // The error_code forms keep a missing folder or a file that cannot be deleted from throwing; a
    // missing folder simply gives nothing to loop over. Subfolders are left alone.
    for (const auto& entry : fs::directory_iterator(dataDir, error))
        if (entry.is_regular_file(error))
            fs::remove(entry.path(), error);
}

int32_t CArchiveImport::LoadStat(const std::string& mailbox, CStatFile& loaded)
{
    if (mailbox.empty())
        return kImportNoStateName;
    std::lock_guard held(lock);
    loaded.Load(dataDir, mailbox);
    return kImportOk;
}

int32_t CArchiveImport::NewMessage(const CStatFile& from, int64_t a, int64_t b, std::string& messageName)
{
    // Seeded anew in every process: a forked copy of this one would draw
    // the same numbers, and its names would repeat those of its parent's.
    static thread_local std::minstd_rand random;
    // Each thread has its own generator and its own mark, so neither needs the lock. The mark
    // starts at 0, which differs from the process id, so the first call seeds.
    static thread_local pid_t seededIn = 0;
    if (seededIn != getpid()) {
        random.seed(std::random_device{}());
        seededIn = getpid();
    }
    std::lock_guard held(lock);
    // Checked before a name is made: on kImportStoreFull messageName keeps its old value.
    if (store.Count() >= kStoreLimit)
        return kImportStoreFull;
    std::string base = from.GetName();
    for (char& c : base)
        if (IsNameBreaker(static_cast<unsigned char>(c)))
            c = '_';
    char numbers[64];
    // The three hex numbers follow each other without a separator: a = 255, a random 16 and b = 1
    // give "_ff101". The random part is at most 7fff, so even with 64-bit values the text takes 37
    // characters and fits the buffer.
    std::snprintf(numbers, sizeof numbers, "_%lx%lx%lx", static_cast<unsigned long>(a),
                  static_cast<unsigned long>(random() % 32768), static_cast<unsigned long>(b));
    CStr safe((base + numbers).c_str());
    safe.SanitizeFileName(1, 1);
    messageName.assign(safe.data ? safe.data : "", static_cast<size_t>(safe.length));
    return kImportOk;
}

std::vector<std::string> CArchiveImport::SplitRecipients(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string piece;
    char quote = 0;
    auto finish = [&] {
        // A piece of blanks only is dropped, so "a,,b" gives two pieces and the gap between CR and
        // LF gives none.
        const size_t first = piece.find_first_not_of(" \t");
        if (first != std::string::npos)
            pieces.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
        piece.clear();
    };
    for (char c : text) {
        if (quote) {
            // Only the character that opened the quote closes it; the other kind is ordinary text
            // inside.
            if (c == quote)
                quote = 0;
            piece += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            piece += c;
        } else if (c == ',' || c == '\r' || c == '\n') {
            finish();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator behind it and would be lost without this call.
    finish();
    std::vector<std::string> addresses;
    for (const std::string& each : pieces) {
        CEmailAddress address(each.c_str(), nullptr);
        std::string text = address.GetAddress() ? address.GetAddress() : "";
        if (text.compare(0, 5, "smtp:") == 0)
            text.erase(0, 5);
        if (!text.empty())
            addresses.push_back(text);
    }
    return addresses;
}

CArchiveImport::QueueResult CArchiveImport::QueueEmail(const std::string& messageName, CStr& raw,
                                                       const std::string& sourceText, const std::string& sender,
                                                       const std::string& recipients)
{
    auto text = std::make_unique<CMemStream>();
    // Takes the text out of raw instead of copying it, so the caller must not count on raw's
    // content afterwards.
    text->buffer.MoveFrom(raw);
    return QueueEmail(messageName, std::move(text), sourceText, sender, recipients);
}

std::string CArchiveImport::NewTextFilePath()
{
    std::lock_guard held(lock);
    // Only makes up a path; no file is created here. The parts are joined without a separator, so
    // Folder() has to end with one for the dot to start the leaf name.
    return store.Folder() + "." + NextTempLeafName();
}

CArchiveImport::QueueResult CArchiveImport::QueueEmail(const std::string& messageName, std::unique_ptr<CStream> raw,
                                                       const std::string& sourceText, const std::string& sender,
                                                       const std::string& recipients)
{
    CEmail email;
    std::unique_ptr<CStream> stream = std::move(raw);
    email.SetContentWrite(1);
    email.AttachSource(stream, -1);
    email.SetUID(messageName.c_str());
    // Without a sender, recipients and sourceText are not used at all and the envelope stays as
    // AttachSource left it.
    if (!sender.empty()) {
        email.SetSender(sender.c_str());
        for (const std::string& recipient : SplitRecipients(recipients))
            email.envelope.AddRecipient(recipient.c_str());
        email.SetHeader("X-TarnwickArchiverSrc:", sourceText.c_str());
    }
    // These checks come before the message is written, so a refusal here leaves no file to remove.
    const char* systemType = email.metaValues.Get("systype");
    if ((systemType && *systemType) || !ImportHeaderText(email, "X-TarnwickArchiver:").empty() ||
        !ImportHeaderText(email, "X-TWK-AutoGenerated:").empty())
        return kNotArchived;
    // The setting is copied first so that the lock is free again while the host checks the
    // message.
    const int restricted = ReadLocked(restrict);
    if (restricted && !host.CheckMessage(email)) {
        Log(kLogMessage, kLogDebug, "Email '%s' <%s> didn't meet archiving restriction criteria, skipping",
            email.subjectField.Get() ? email.subjectField.Get() : "", messageName.c_str());
        return kNotArchived;
    }
    std::string path;
    {
        std::lock_guard held(lock);
        path = store.Write(email, messageName);
    }
    // A message the store would refuse goes no further: the smaller limit
    // refuses first, here, with the reason.
    const int64_t limit = host.StoreFileLimit();
    std::error_code error;
    // A failed write gives size 0 and passes on to the queue error below. When the size cannot be
    // read, the limit is not applied. A limit of 0 or less means none; with 1000, a file of 1000
    // bytes passes and one of 1001 is refused.
    const uintmax_t size = path.empty() ? 0 : std::filesystem::file_size(path, error);
    if (limit > 0 && !error && size > static_cast<uintmax_t>(limit)) {
        Log(kLogError, kLogCritical,
            "%s: email '%s' <%s> of %llu bytes is larger than the %lld bytes the archive store takes (MaxFile), "
            "not archived",
            name.c_str(), email.subjectField.Get() ? email.subjectField.Get() : "", messageName.c_str(),
            static_cast<unsigned long long>(size), static_cast<long long>(limit));
        std::lock_guard held(lock);
        store.Remove(path);
        return kNotArchived;
    }
    // An empty path means that the write failed; the host is then not asked, and the result is
    // kQueueFailed just as for a failed hand-over.
    if (path.empty() || !host.AddFileToInput(path.c_str())) {
        Log(kLogError, kLogCritical, "%s could not queue email <%s>", name.c_str(),
            path.empty() ? store.PathOf(messageName).c_str() : path.c_str());
        if (!path.empty()) {
            std::lock_guard held(lock);
            // A file left here would be found by the next Setup and queued then, although the
            // caller was told that it failed.
            store.Remove(path);
        }
        return kQueueFailed;
    }
    return kQueued;
}

int CArchiveImport::FolderAllowed(const std::string& folder)
{
    const int restricted = ReadLocked(restrict);
    if (!restricted || host.CheckFolder(folder.c_str()))
        return 1;
    Log(kLogMessage, kLogDebug, "Folder '%s' didn't meet archiver folder restriction criteria", folder.c_str());
    return 0;
}

int CArchiveImport::PauseFor(const int32_t& pause)
{
    // The parameter is a reference to the field itself, so the read takes place inside ReadLocked;
    // passed by value, it would be read by the caller without the lock. With no pause set, a
    // requested stop is still reported.
    const int32_t ms = ReadLocked(pause);
    return ms > 0 ? Wait(ms) : IsStopRequested();
}

void CArchiveImport::DrainInput()
{
    // Ends when the host has no more to take or a stop is requested, with 100 ms between batches.
    while (!IsStopRequested() && host.QueueInputForIndex(this))
        Wait(100);
}

int CArchiveImport::RunPass(int& visited)
{
    visited = 0;
    // Input is emptied first, then the store is asked for room. When it is not ready, the step
    // ends without moving current, so the same mailbox is tried next time.
    DrainInput();
    if (!host.IsArchiveStoreReady()) {
        Wait(kNotReadyWaitMs);
        return 1;
    }
    std::vector<std::string> list;
    size_t at;
    {
        // List and index are copied together, since SetMailboxes may replace both while the
        // mailbox is being imported.
        std::lock_guard held(lock);
        list = mailboxes;
        at = current;
    }
    if (list.empty())
        return 1;
    if (at < list.size()) {
        const std::string& mailbox = list[at];
        // passDone is set at the end of the first walk through the list, so a skipped mailbox is
        // logged in that walk and not in each later one.
        const bool quiet = ReadLocked(passDone);
        bool advance = true;
        if (!host.CheckMailbox(mailbox.c_str())) {
            if (!quiet)
                Log(kLogMessage, kLogDebug, "%s: Skipping mailbox '%s', does not meet mailbox restriction criteria",
                    name.c_str(), mailbox.c_str());
        } else if (LoadStat(mailbox, state) == kImportOk) {
            const time_t now = clock();
            const time_t to = GetToDate();
            const int64_t from = state.completed;
            const int64_t every = IntervalMs();
            // modified and now are in seconds, the interval in ms: with 900000 ms and modified
            // 1000, the mailbox is left alone up to 1900 and is due from 1901.
            if (state.modified != 0 && state.modified + every / 1000 >= now) {
                // Visited recently: left alone.
            } else if (from == 0 || to == 0 || from < to) {
                // Reached when nothing is completed yet (from 0), when no end date is set (to 0),
                // or when completed lies before the end date.
                ++visited;
                Log(kLogMessage, kLogVerbose, "%s: Iterating mailbox '%s'", name.c_str(), mailbox.c_str());
                // kImportOk means unfinished: advance turns false and current stays, so the next
                // step starts with this mailbox again.
                advance = ImportMailbox(mailbox, from, to, state) != kImportOk;
                DrainInput();
                if (!state.Save())
                    Log(kLogError, kLogCritical, "%s: Could not save the state of mailbox '%s'", name.c_str(),
                        mailbox.c_str());
            } else {
                state.Save();
            }
        }
        int32_t pause;
        {
            std::lock_guard held(lock);
            // The index moves only if it is still the one this step began with; if SetMailboxes
            // set it to 0 while mailbox 3 was imported, the new list is walked from its start.
            if (advance && current == at)
                current = at + 1;
            if (current >= list.size())
                passDone = true;
            pause = mailboxPause;
        }
        // The wait comes after the lock is released, otherwise configuration calls would block for
        // the whole pause.
        if (pause > 0)
            Wait(pause);
        return 1;
    }
    int again;
    int64_t every;
    {
        // The index is past the end of the list: a continuous source goes back to the first
        // mailbox, any other returns 0 to end its pass.
        std::lock_guard held(lock);
        again = continuous;
        every = interval;
        if (again)
            current = 0;
    }
    if (!again)
        return 0;
    // Waits a tenth of the interval, 90 s for the default 900000 ms, so that mailboxes coming due
    // at different times are noticed soon; those not yet due are passed over above.
    Wait(static_cast<int32_t>(every / 10));
    return 1;
}

int CArchiveImport::Step()
{
    int visited = 0;
    return RunPass(visited);
}

void CArchiveImport::Log(int type, int level, const char* format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 2047 characters and still ends with a null.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished text goes on as plain data, so percent signs in mailbox names or subjects are
    // not read as formats again.
    host.LogText(type, level, line);
}
