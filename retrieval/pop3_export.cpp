/*
 * Saves messages and attachments as new files in a folder. Both exports build a name with
 * ExpandNameTemplate, let CreateUnique claim a free name in the folder, write the content to the
 * descriptor it returns, and add the path to written only once everything went out. If a write
 * fails, the partial file is removed. If the wanted name cannot be created, a fixed generic name
 * is tried before the export gives up.
 */
#include "retrieval/pop3_export.h"

#include "core/logs/log.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/text/string_replace.h"
#include "message/email.h"
#include "platform/confined_file.h"
#include "platform/confined_folder.h"
#include "foundation/time/date_text.h"
#include "retrieval/retrieval_result.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Folders are stored with '\'; the file system takes '/'.
std::string DiskPath(std::string folder)
{
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

// write may take fewer bytes than asked, so this loops until all are out. A call interrupted by a
// signal is repeated. A result of 0 counts as failure, since repeating it might never end.
bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t wrote = write(fd, data, length);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

// Null text, or text without data, counts as written: a missing summary or body leaves its part
// out but does not fail the export.
bool WriteStr(int fd, const CStr* text)
{
    return !text || !text->data || WriteAll(fd, text->data, static_cast<size_t>(text->length));
}

}  // namespace

// The tokens are filled one after another in the same string, then the result is cut to length and
// only then made safe as a file name.
std::string CPOP3Export::ExpandNameTemplate(CEmail& email, CMimeMessage* attachment, int32_t nameLength,
                                            const std::string& nameTemplate)
{
    std::string name = nameTemplate;
    // value is a callable that runs only when the token occurs, so text for unused tokens is never
    // built.
    auto fill = [&name](const char* token, auto&& value) {
        if (name.find(token) != std::string::npos)
            name = ReplaceAll(name, token, value());
    };
    fill("<subject>", [&] {
        const char* subject = email.subjectField.GetText(nullptr);
        return std::string(subject ? subject : "");
    });
    const int64_t date = email.GetDate(false);
    fill("<datetime>", [&] {
        CStr text;
        if (date > 0)
            SetDateTime(text, date, 1, 0);
        return std::string(text.data ? text.data : "");
    });
    fill("<date>", [&] {
        CStr text;
        if (date > 0)
            SetDate(text, date, 1);
        return std::string(text.data ? text.data : "");
    });
    fill("<epoch>", [&] { return date > 0 ? std::to_string(date) : std::string(); });
    fill("<sndr>", [&] {
        const CEmailAddress* sender = email.envelope.GetSender();
        const char* text = sender ? sender->GetAddress(true) : nullptr;
        return std::string(text ? text : "");
    });
    fill("<rcpt>", [&] { return std::string(email.envelope.GetRecipientCount() > 0 ? email.envelope.GetRecipient(0) : ""); });
    fill("<from>", [&] {
        const char* from = email.fromField.GetAddress();
        return std::string(from ? from : "");
    });
    if (attachment) {
        const char* fileNameText = attachment->GetAttachmentName();
        const std::string fileName = fileNameText ? fileNameText : "";
        // The last dot splits the name: "report.final.pdf" gives "pdf" for the ext token,
        // "report.final" for attach and the whole name for attach.ext. Without a dot, ext is empty
        // and attach is the whole name.
        const size_t dot = fileName.rfind('.');
        fill("<attach.ext>", [&] { return fileName; });
        fill("<ext>", [&] { return dot == std::string::npos ? std::string() : fileName.substr(dot + 1); });
        fill("<attach>", [&] { return dot == std::string::npos ? fileName : fileName.substr(0, dot); });
    }
    if (name.empty())
        name = attachment ? "attachment" : "email";
    // The limit counts bytes and includes an extension that came from the template:
    // "quarterly.pdf" cut to 9 becomes "quarterly". A negative limit cuts nothing.
    if (nameLength > 0 && name.size() > static_cast<size_t>(nameLength))
        name.resize(static_cast<size_t>(nameLength));
    CStr safe;
    safe.Set(static_cast<int32_t>(name.size()), name.data());
    safe.SanitizeFileName(0, 0);
    return safe.data && *safe.data ? std::string(safe.data) : std::string(attachment ? "attachment" : "email");
}

// The descriptor returned is open for writing and the caller must close it. path is set only on
// success.
int CPOP3Export::CreateUnique(const std::string& folder, const std::string& name, const std::string& extension,
                              std::string& path)
{
    CConfinedFolder root;
    if (!root.Open(DiskPath(folder), false))
        return kRetrievalFailed;
    // Index -1 stands for the plain name, so the tries run "a.txt", "a_0.txt", "a_1.txt" and so on
    // up to "a_99999.txt".
    for (long index = -1; index < 100000; ++index) {
        const std::string candidate = name + (index < 0 ? "" : "_" + std::to_string(index)) + extension;
        if (!IsSingleFileName(candidate))
            return kRetrievalFailed;
        // O_EXCL makes the test for a taken name and the creation one step, so an existing file is
        // not overwritten even when another process takes the name at the same moment. Mode 0600
        // gives access to the file's owner alone.
        const int fd = OpenBeneath(root.Descriptor(), candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = root.Path() + "/" + candidate;
            return fd;
        }
        // Only a taken name is worth another number; an error such as a missing permission would
        // meet the next candidate too.
        if (errno != EEXIST)
            return kRetrievalFailed;
    }
    return kRetrievalFailed;
}

// The fallback goes through the same numbering, so repeated use gives "Email.eml", then
// "Email_0.eml".
int CPOP3Export::CreateWithFallback(const std::string& folder, const std::string& name, const std::string& fallback,
                                    const std::string& extension, std::string& path)
{
    int fd = CreateUnique(folder, name, extension, path);
    if (fd >= 0)
        return fd;
    if (log)
        log->Printf(kLogWarning, kLogDebug, "Failed to export to file '%s' in directory '%s', retrying generic name",
                    (name + extension).c_str(), folder.c_str());
    fd = CreateUnique(folder, fallback, extension, path);
    if (fd < 0 && log)
        log->Printf(kLogWarning, kLogGeneral, "Failed to export to file '%s' in directory '%s'",
                    (fallback + extension).c_str(), folder.c_str());
    return fd;
}

bool CPOP3Export::WriteEmail(int fd, CEmail& email, bool text)
{
    bool ok = true;
    if (text) {
        std::unique_ptr<CStr> summary = email.GetSummary();
        ok = WriteStr(fd, summary.get());
        std::unique_ptr<CStr> body = email.GetBodyText(kMimeTextPlain | kMimeHTML, 0xFFFF, 0, INT32_MAX, 1);
        // The && keeps an earlier failure: the body is not written after the summary failed.
        ok = ok && WriteStr(fd, body.get());
    } else {
        std::unique_ptr<CStr> envelope = email.envelope.GetEnvelopeHeaders();
        ok = WriteStr(fd, envelope.get());
        // Reading moves a position kept in email, so it is rewound here to begin with the first
        // chunk, and again at the end for whoever reads the message next.
        email.ResetRead();
        while (ok) {
            std::unique_ptr<CStr> chunk = email.ReadChunk();
            if (!chunk)
                break;
            ok = WriteStr(fd, chunk.get());
        }
    }
    email.ResetRead();
    return ok;
}

int CPOP3Export::ExportEmail(CEmail& email, const std::string& folder, const std::string& format,
                             const std::string& nameTemplate, int32_t nameLength)
{
    if (folder.empty() || format.empty() || nameTemplate.empty() || nameLength == 0)
        return kExportFailed;
    // The comparison is exact: "text" in lower case gives an .eml file.
    const bool text = format == "Text";
    const std::string extension = text ? ".txt" : ".eml";
    std::string path;
    const int fd = CreateWithFallback(folder, ExpandNameTemplate(email, nullptr, nameLength, nameTemplate), "Email",
                                      extension, path);
    if (fd < 0)
        return kExportFailed;
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Exporting '%s'", path.c_str());
    const bool ok = WriteEmail(fd, email, text);
    close(fd);
    if (!ok) {
        unlink(path.c_str());
        return kExportFailed;
    }
    written.push_back(path);
    return kExportOk;
}

int CPOP3Export::ExportAttachments(CEmail& email, const std::vector<std::string>& matches, const std::string& folder,
                                   const std::string& nameTemplate, int32_t nameLength)
{
    if (matches.empty() || folder.empty() || nameTemplate.empty() || nameLength == 0)
        return kExportOk;
    constexpr int kFlags = kAttachEmails | kAttachInline | kAttachImages;
    int answer = kExportOk;
    for (CMimeMessage* part = email.FindFirstAttachment(kFlags); part; part = email.FindNextAttachment(part, kFlags)) {
        const char* fileName = part->GetAttachmentName();
        // A part without a name is skipped; for the others one matching pattern is enough.
        if (!fileName || std::none_of(matches.begin(), matches.end(), [fileName](const std::string& pattern) {
                return WildMatchAll(pattern.c_str(), fileName, 0) != 0;
            }))
            continue;
        const char* extensionText = part->GetAttachmentExtension();
        const std::string extension = extensionText ? extensionText : "";
        // Numbers go before the extension: "report_0.pdf".
        std::string stem = ExpandNameTemplate(email, part, nameLength, nameTemplate);
        std::string stemExtension;
        // "report.pdf" splits into "report" and ".pdf". A dot in first place does not split, so
        // ".profile" stays whole and is numbered ".profile_0".
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
            stemExtension = stem.substr(dot);
            stem.erase(dot);
        }
        std::string path;
        int fd = CreateUnique(folder, stem, stemExtension, path);
        if (fd < 0) {
            if (log)
                log->Printf(kLogWarning, kLogDebug,
                            "Failed to export to file '%s' in directory '%s', retrying generic name",
                            (stem + stemExtension).c_str(), folder.c_str());
            // The generic name takes the extension the part reports, not the one split off the
            // filled template.
            fd = CreateUnique(folder, "Attachment", extension, path);
            if (fd < 0 && log)
                log->Printf(kLogWarning, kLogGeneral, "Failed to export to file '%s' in directory '%s'",
                            ("Attachment" + extension).c_str(), folder.c_str());
        }
        bool ok = fd >= 0;
        if (ok) {
            // Stays true when no piece is delivered, so an empty attachment becomes an empty file
            // and counts as exported.
            bool wrote = true;
            part->ReadDecodedPieces(65536, [&](const CStr& piece) {
                wrote = WriteStr(fd, &piece);
                return wrote;
            });
            close(fd);
            ok = wrote;
            if (ok) {
                written.push_back(path);
                if (log)
                    log->Printf(kLogMessage, kLogDebug, "Exported Attachment '%s'", path.c_str());
            } else {
                unlink(path.c_str());
            }
        }
        // A failure does not end the loop; the remaining attachments are still tried.
        answer = ok ? kExportOk : kExportFailed;
    }
    return answer;
}
