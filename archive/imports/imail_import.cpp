// IMail folder imports.
#include "archive/imports/imail_import.h"

#include "archive/readers/maildir_envelope.h"
#include "archive/readers/mbox_splitter.h"
#include "core/logs/log.h"
#include "foundation/files/file_stream.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/time/date_parse.h"
#include "platform/confined_file.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <strings.h>
#include <unistd.h>

namespace {

// Imports mailboxes whose folders are single mbox files, splitting each file into messages as it
// is read. ImportFolder picks the ".mbx" files and the time from which each is due, and ImportMbx
// streams every due message through a text file of its own into the queue, so a large message is
// not held whole in memory. The flags in Walk carry failures back: a full private folder ends the
// walk, and a message not handed over keeps the file's state line as it was.
constexpr int64_t kMaxMbxFile = int64_t{1} << 40;
// Measured after the line ends became CR LF. The running size is an int64_t, so counting on past
// this limit does not overflow.
constexpr int32_t kMaxIMailMessage = 1 << 30;
// The most of a message's start kept to find its header's envelope fields.
constexpr int32_t kMaxIMailHeader = 1 << 20;

}  // namespace

CIMailImport::CIMailImport(std::unique_ptr<CImportHost> importHost, ClockSource now)
    : CFolderImport(std::move(importHost), "IMailImport", "imail", now)
{
}

int32_t CIMailImport::FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                                      std::vector<std::string>& found)
{
    const size_t before = found.size();
    VisitFolders(root, relative, [&](const std::string& folder, const std::vector<BeneathEntry>& entries) {
        for (const BeneathEntry& entry : entries)
            if (!entry.folder && strcasecmp(entry.name.c_str(), "main.mbx") == 0) {
                found.push_back(folder);
                // Leaving at the first match keeps a folder that holds both "main.mbx" and
                // "Main.mbx" from being listed twice.
                return;
            }
    });
    return found.size() > before ? kImportOk : kImportNoMailboxes;
}

std::string CIMailImport::FolderName(const std::string& folder)
{
    // "sub/main.mbx" becomes "sub/main". The search starts afresh after each removal, so a ".mbx"
    // formed by one goes too: "a.m.mbxbx" becomes "a.mbx", then "a".
    std::string name = folder;
    for (size_t at; (at = name.find(".mbx")) != std::string::npos;)
        name.erase(at, 4);
    return name;
}

int32_t CIMailImport::ImportFolder(Walk& walk, const std::string& folder, int64_t from, CStatFile& state)
{
    std::vector<BeneathEntry> children;
    ListBeneath(walk.root.Descriptor(), Join(walk.base, folder), children);
    for (const BeneathEntry& child : children) {
        if (IsStopRequested() || walk.full)
            break;
        if (child.folder || child.name.size() <= 4 || !AsciiEndsWithNoCase(child.name, ".mbx"))
            continue;
        const std::string name = FolderName(Join(folder, child.name));
        if (!FolderAllowed(name))
            continue;
        Log(kLogMessage, kLogFull, "%s: Iterating folder '%s'", Name(), name.c_str());
        // Each ".mbx" file has a state line of its own; from serves only for a file that has none
        // yet.
        const int64_t line = state.Lookup(name);
        ImportMbx(walk, Join(Join(walk.base, folder), child.name), child, name, line != 0 ? line : from, state);
    }
    // A result other than kImportDone keeps a stopped walk from being recorded as a completed
    // mailbox.
    return IsStopRequested() ? kImportNoName : kImportDone;
}

void CIMailImport::ImportMbx(Walk& walk, const std::string& path, const BeneathEntry& entry, const std::string& name,
                             int64_t since, CStatFile& state)
{
    CConfinedFile file;
    if (entry.size <= 0 || !walk.root.OpenFile(path, kMaxMbxFile, file))
        return;
    // Taken before the first read, since it becomes the state line: mail that arrives while the
    // file is being read is then dated after it and is due next time.
    const time_t start = Now();
    ++walk.counter;
    const int fd = file.fd;
    CMboxSplitter splitter(
        [fd](char* into, size_t room) -> ssize_t {
            for (;;) {
                // A signal can interrupt read before it delivers anything; without the retry that
                // would look like a read failure and keep the old state line.
                const ssize_t got = read(fd, into, room);
                if (got >= 0 || errno != EINTR)
                    return got;
            }
        },
        CMboxSplitter::kFromAfterAnyLine);
    // The flag is cleared so that it speaks for this file alone when the state line is decided.
    // The earlier value is joined in again at the end, so a failure in one file neither holds back
    // the next nor gets lost to the mailbox.
    const bool incompleteBefore = walk.incomplete;
    walk.incomplete = false;
    int64_t imported = 0;
    std::string fromLine, sender, dateText;
    while (!IsStopRequested() && splitter.NextMessage(fromLine)) {
        SplitMboxFromLine(fromLine, sender, dateText);
        const int64_t d = dateText.empty() ? 0 : ParseDateString(dateText.c_str());
        // Both bounds are exclusive: with since 100 and to 200, dates 101 to 199 are taken. A date
        // of 0 means none could be had, and such a message is imported rather than lost.
        if (d != 0 && !((since == 0 || d > since) && (walk.to == 0 || d < walk.to)))
            continue;
        // The text goes to a file piece by piece, with CR LF line ends;
        // only its header is kept, for the envelope.
        const std::string textPath = NewTextFilePath();
        auto text = std::make_unique<CFileStream>();
        bool writable = text->Open(textPath.c_str(), kOpenWriteTruncate) == kStreamOk;
        CStr piece, converted, header;
        int64_t size = 0;
        char previous = 0;
        bool headerSeen = false;  // the header's end (or kMaxIMailHeader) is in header
        bool more = true;
        while (more) {
            piece.Set(0, nullptr);
            // The last piece may come together with false, so it is handled before the loop ends.
            // Reading goes on even after the size limit or a failed write, which brings the
            // splitter to the message's end.
            more = splitter.ReadText(piece, CMboxSplitter::kReadPiece);
            if (piece.length == 0)
                continue;
            converted.Set(0, nullptr);
            AppendCRLFLines(std::string_view(piece.data, static_cast<size_t>(piece.length)), previous, converted);
            // The last byte as read, not as converted, goes along to the next piece, so that a CR
            // LF split between two pieces can be recognised as one line end.
            previous = piece.data[piece.length - 1];
            size += converted.length;
            if (size > kMaxIMailMessage || !writable)
                continue;
            writable = text->Write(converted.length, converted.data) == kStreamOk;
            if (!headerSeen) {
                header.AppendRaw(converted.length, converted.data);
                headerSeen = header.length >= kMaxIMailHeader ||
                             std::string_view(header.data, static_cast<size_t>(header.length)).find("\r\n\r\n") !=
                                 std::string_view::npos;
            }
        }
        // The stream is closed before its file is removed, and a failed removal is ignored. Every
        // way out of the loop body after the file was opened has to call this, or the text file
        // stays behind.
        auto dropText = [&] {
            text.reset();
            std::error_code error;
            std::filesystem::remove(textPath, error);
        };
        // An empty or oversized message does not set incomplete: it would fare the same on each
        // pass, and must not hold back the state line for the rest.
        if (size == 0 || size > kMaxIMailMessage) {
            dropText();
            continue;
        }
        // Closing brings out write errors still pending, and reopening lets the queue read the
        // text from its start.
        if (!writable || text->Close() != kStreamOk || text->OpenMode(kOpenRead) != kStreamOk) {
            Log(kLogError, kLogCritical, "%s: cannot write the text of a message of '%s' to '%s'", Name(),
                path.c_str(), textPath.c_str());
            dropText();
            walk.incomplete = true;
            continue;
        }
        std::string messageName;
        if (NewMessage(state, entry.modified, walk.counter, messageName) == kImportStoreFull) {
            dropText();
            // Ends this file here and the remaining ".mbx" files in ImportFolder, whose loop tests
            // the same flag.
            walk.full = true;
            break;
        }
        const MailDirEnvelope envelope =
            ScanEnvelopeHeader(std::string_view(header.data ? header.data : "", static_cast<size_t>(header.length)),
                               {}, {"Delivered-To:", "X-Rcpt-To:"});
        const QueueResult queued = QueueEmail(messageName, std::move(text), messageName, sender, envelope.recipients);
        dropText();
        if (queued == kQueueFailed)
            walk.incomplete = true;
        ++imported;
        PauseAfterMessage();
    }
    // A file cut short keeps its old line: its messages are taken again.
    if (!IsStopRequested() && !walk.incomplete && !walk.full && !splitter.ReadFailed())
        state.Update(name, start);
    walk.incomplete = incompleteBefore || walk.incomplete;
    if (imported > 0)
        LogImported(imported);
}
