// The exporter thread.
#include "archive/archive_exporter.h"

#include "core/logs/log.h"
#include "foundation/files/mem_stream.h"
#include "foundation/files/zip_archive.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "message/email.h"
#include "message/message_file_header.h"
#include "message/mime_part.h"
#include "net/archiveproto/archive_fetch.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// A write may take only part of the data, so the loop advances by what was accepted and repeats
// after an interrupting signal. A result of 0 counts as failure, which keeps the loop from
// spinning; length 0 succeeds at once.
bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

CExporter::CExporter() : CThread("Exporter") {}

CExporter::~CExporter()
{
    // The thread has to be stopped here, while the members Step works on still exist; in the base
    // destructor they would already be gone.
    Stop();
}

// Must not be called while an export runs, since log, access, target and zip are replaced without
// the lock. A null archive selects export to the folder; target is needed in both cases, because
// its paths are logged.
int CExporter::Start(CLog* exportLog, const CArchiveStoreAccess& storeAccess, std::unique_ptr<CExportTarget> exportTarget,
                     std::unique_ptr<CZipArchive> archive, bool text, std::vector<std::string> list)
{
    log = exportLog;
    access = storeAccess;
    target = std::move(exportTarget);
    zip = std::move(archive);
    extension = text ? "txt" : "eml";
    {
        std::lock_guard held(lock);
        references = std::move(list);
        // Set before the thread starts, so IsBusy reports 1 from the moment Start returns, even if
        // no step has run yet.
        busy = 1;
    }
    current = 0;
    exported = 0;
    entryNames.clear();
    return CThread::Start(nullptr, 0);
}

int CExporter::IsBusy()
{
    std::lock_guard held(lock);
    return busy;
}

// Returns 1 while references remain and 0 at the end. With three references and a slice that runs
// out after two, the first call returns 1 with current at 2; the next exports the third, calls
// Finish and returns 0.
int CExporter::Step()
{
    // The thread rests after every step: one step exports references for a
    // slice of time, so that the rest does not come after every message.
    const auto until = std::chrono::steady_clock::now() + kStepSlice;
    // The test stands at the end, so each step with work left handles at least one reference,
    // however long it takes. A stop request is noticed between messages, not within one.
    do {
        std::string reference;
        {
            // The lock covers only the copying of the reference, so IsBusy does not wait while a
            // message is fetched and written.
            std::lock_guard held(lock);
            if (current >= references.size()) {
                busy = 0;
                return 0;
            }
            reference = references[current];
        }
        // An empty reference is passed over but still advances current.
        if (!reference.empty())
            ExportOne(reference);
        ++current;
        std::lock_guard held(lock);
        if (current >= references.size())
            break;
    } while (std::chrono::steady_clock::now() < until && !IsStopRequested());
    {
        std::lock_guard held(lock);
        if (current < references.size())
            return 1;
    }
    Finish();
    return 0;
}

void CExporter::Finish()
{
    // The archive is closed before busy drops to 0, so a caller that sees IsBusy return 0 after
    // this does not meet an archive still being written.
    if (zip) {
        zip->Close();
        zip.reset();
    }
    entryNames.clear();
    if (log)
        log->Printf(kLogMessage, kLogGeneral, "Export of %ld items complete", static_cast<long>(exported.load()));
    std::lock_guard held(lock);
    references.clear();
    busy = 0;
}

bool CExporter::ExportOne(const std::string& reference)
{
    // The message is rebuilt in memory from the store's answer: the sender
    // and recipients of the answer make its envelope.
    CStr body;
    ArchiveFetchAnswer fetched;
    if (access.FetchAnswer(reference.c_str(), body, fetched) != kArchiveFetchOk) {
        if (log)
            log->Printf(kLogError, kLogGeneral, "Failed to export email reference '%s', couldn't get stream",
                        reference.c_str());
        return false;
    }
    std::unique_ptr<CStream> stream = std::make_unique<CMemStream>();
    const bool copied =
        WriteMessageFileHeader(*stream, kEmailTypeTag, -1) == kStreamOk &&
        stream->Write(static_cast<int32_t>(fetched.message.size()), fetched.message.data()) == kStreamOk;
    // fetched.message must not be read after this line; only the sender and recipients are still
    // used.
    body.ReplaceBuffer(0);  // the stream holds the message now
    CEmail email;
    if (!copied || email.AttachStream(stream) != kEmailOk) {
        if (log)
            log->Printf(kLogError, kLogGeneral, "Failed to export email reference '%s', couldn't recreate email",
                        reference.c_str());
        return false;
    }
    email.SetSender(fetched.from.c_str());
    for (const std::string& recipient : fetched.recipients)
        email.envelope.AddRecipient(recipient.c_str());
    const char* subject = email.subjectField.GetText("UTF-8");
    CStr fileName;
    // A missing and an empty subject both give "nosubject"; repeated names are told apart later by
    // a counter.
    fileName.AppendSz(subject && *subject ? subject : "nosubject");
    fileName.SanitizeFileName(1, 1);
    const std::string base(fileName.data ? fileName.data : "nosubject", static_cast<size_t>(fileName.length));
    const bool written = zip ? WriteToZip(base, email) : WriteToFolder(base, email);
    // Counts only messages written completely, so the total logged by Finish can be lower than the
    // number of references.
    if (written)
        ++exported;
    return written;
}

// Produces the content piece by piece and leaves its destination to write, so folder and zip
// exports get the same bytes. The first false from write ends the output and becomes the result.
template <class Write>
bool CExporter::WriteContent(CEmail& email, Write&& write)
{
    if (extension == "txt") {
        std::unique_ptr<CStr> summary = email.GetSummary();
        std::unique_ptr<CStr> text = email.GetBodyText(kMimeTextPlain | kMimeHTML | kMimeTNEF, 0xFFFF, 0, INT32_MAX, 1);
        // A missing summary or body text is skipped and is no failure.
        return (!summary || write(*summary)) && (!text || write(*text));
    }
    // The envelope's header lines go ahead of the message, so sender and recipients are kept in
    // the exported file.
    std::unique_ptr<CStr> envelope = email.envelope.GetEnvelopeHeaders();
    if (envelope && !write(*envelope))
        return false;
    email.ResetRead();
    // Each piece is freed before the next is read, so the message is not gathered into a second
    // full copy here.
    while (std::unique_ptr<CStr> piece = email.ReadChunk())
        if (!write(*piece))
            return false;
    return true;
}

bool CExporter::WriteToFolder(const std::string& name, CEmail& email)
{
    std::string chosen;
    const int fd = target->CreateFile(name, extension, chosen);
    if (fd < 0) {
        if (log)
            log->Printf(kLogWarning, kLogGeneral, "Failed to export to file '%s' in directory '%s'",
                        (name + "." + extension).c_str(), target->FolderPath().c_str());
        return false;
    }
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Exporting '%s' to directory '%s'", (target->FolderPath() + chosen).c_str(),
                    target->FolderPath().c_str());
    const bool written = WriteContent(email, [fd](const CStr& piece) {
        return WriteAll(fd, piece.data, static_cast<size_t>(piece.length));
    });
    // Reached whether or not the content was written, as the descriptor from CreateFile belongs to
    // this method.
    close(fd);
    return written;
}

bool CExporter::WriteToZip(const std::string& name, CEmail& email)
{
    std::string entry = name + "." + extension;
    // Names are compared in lower case, because entries differing only in case would collide when
    // unpacked on a file system that ignores it: after "Hello.eml", "hello.eml" becomes
    // "hello(0).eml".
    for (long n = 0; entryNames.count(AsciiLowerCopy(entry)); ++n)
        entry = name + "(" + std::to_string(n) + ")." + extension;
    entryNames.insert(AsciiLowerCopy(entry));
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Exporting '%s' to zipfile '%s'", entry.c_str(), target->ZipPath().c_str());
    if (zip->OpenEntry(entry.c_str()) != kZipOk)
        return false;
    const bool written = WriteContent(email, [this](const CStr& piece) { return zip->WriteEntry(piece) == kZipOk; });
    // CloseEntry stands first so that it also runs after a failed write; with the operands swapped
    // the entry would stay open.
    return zip->CloseEntry() == kZipOk && written;
}
