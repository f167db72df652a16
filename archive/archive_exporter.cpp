// The exporter thread.
#include "archive/archive_exporter.h"

#include "core/logs/log.h"
#include "foundation/files/file_stream.h"
#include "foundation/files/zip_archive.h"
#include "foundation/text/binstr.h"
#include "message/email.h"
#include "message/message_file_header.h"
#include "message/mime_part.h"
#include "net/archiveproto/archive_proto.h"
#include "storage/email_store.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>
#include <random>
#include <unistd.h>

namespace {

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

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

CExporter::CExporter() : CThread("Exporter") {}

CExporter::~CExporter()
{
    Stop();
}

int CExporter::Start(CLog* exportLog, const CArchiveStoreAccess& storeAccess, std::unique_ptr<CExportTarget> exportTarget,
                     std::unique_ptr<CZipArchive> archive, bool text, std::vector<std::string> list)
{
    log = exportLog;
    access = storeAccess;
    target = std::move(exportTarget);
    zip = std::move(archive);
    extension = text ? "txt" : "eml";
    if (!workStore) {
        workStore = std::make_unique<CEmailStore>(nullptr, false);
        workStore->Open("Export", (access.workingFolder + "temp/export").c_str(), false, -1);
    }
    {
        std::lock_guard held(lock);
        references = std::move(list);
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

int CExporter::Step()
{
    std::string reference;
    {
        std::lock_guard held(lock);
        if (current >= references.size()) {
            busy = 0;
            return 0;
        }
        reference = references[current];
    }
    if (!reference.empty())
        ExportOne(reference);
    ++current;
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
    static thread_local std::minstd_rand random(static_cast<unsigned>(time(nullptr) ^ getpid()));
    char name[64];
    snprintf(name, sizeof name, "Exported%x_%x%x", ++serial, static_cast<unsigned>(time(nullptr)),
             static_cast<unsigned>(random()));
    int64_t value = 0;
    bool fetched = false;
    if (ParseArchiveRef(reference, value)) {
        std::unique_ptr<CFileStream> stream = workStore->Files().CreateFile(std::string(kEmailTypeTag).c_str(), name);
        fetched = stream && access.Fetch(reference.c_str(), stream.get(), 0);
        if (stream)
            stream->Close();
    }
    if (!fetched) {
        workStore->RemoveByName(name);
        if (log)
            log->Printf(kLogError, kLogGeneral, "Failed to export email reference '%s', couldn't get stream",
                        reference.c_str());
        return false;
    }
    std::unique_ptr<CEmail> email = workStore->FindByName(name);
    if (!email) {
        workStore->RemoveByName(name);
        if (log)
            log->Printf(kLogError, kLogGeneral, "Failed to export email reference '%s', couldn't recreate email",
                        reference.c_str());
        return false;
    }
    const char* subject = email->GetSubjectText("UTF-8");
    CStr fileName;
    fileName.AppendSz(subject && *subject ? subject : "nosubject");
    fileName.SanitizeFileName(1, 1);
    const std::string base(fileName.data ? fileName.data : "nosubject", static_cast<size_t>(fileName.length));
    const bool written = zip ? WriteToZip(base, *email) : WriteToFolder(base, *email);
    if (written)
        ++exported;
    workStore->Delete(email.get());
    return written;
}

template <class Write>
bool CExporter::WriteContent(CEmail& email, Write&& write)
{
    if (extension == "txt") {
        std::unique_ptr<CStr> summary = email.GetSummary();
        std::unique_ptr<CStr> text = email.GetBodyText(kMimeTextPlain | kMimeHTML | kMimeTNEF, 0xFFFF, 0, INT32_MAX, 1);
        return (!summary || write(*summary)) && (!text || write(*text));
    }
    std::unique_ptr<CStr> envelope = email.GetEnvelopeHeaders();
    if (envelope && !write(*envelope))
        return false;
    email.ResetRead();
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
    close(fd);
    return written;
}

bool CExporter::WriteToZip(const std::string& name, CEmail& email)
{
    std::string entry = name + "." + extension;
    for (long n = 0; entryNames.count(Lower(entry)); ++n)
        entry = name + "(" + std::to_string(n) + ")." + extension;
    entryNames.insert(Lower(entry));
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Exporting '%s' to zipfile '%s'", entry.c_str(), target->ZipPath().c_str());
    if (zip->OpenEntry(entry.c_str()) != kZipOk)
        return false;
    const bool written = WriteContent(email, [this](const CStr& piece) { return zip->WriteEntry(piece) == kZipOk; });
    return zip->CloseEntry() == kZipOk && written;
}
