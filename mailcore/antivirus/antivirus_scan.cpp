// The antivirus check of one message.
#include "mailcore/antivirus/antivirus_scan.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/statistics/statistic.h"
#include "foundation/text/binstr.h"
#include "foundation/files/archive_memory_reader.h"
#include "foundation/files/path_names.h"
#include "foundation/text/search.h"
#include "foundation/text/string_replace.h"
#include "mailcore/antivirus/antivirus_engine.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/antivirus/antivirus_settings.h"
#include "message/email.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

// Attached messages inside attached messages are entered this deep.
constexpr int32_t kMaxAttachedDepth = 8;
// Saved names keep at most this many bytes of the attachment's name.
constexpr size_t kScratchNameBytes = 120;
// Attachments are decoded for the engine in pieces of this size.
constexpr int32_t kDecodePiece = 131072;

// Takes a message's attachments one by one through the disallowed-type test and then the virus
// scan, leaving the verdict in the scan object's fields. Run notes the subject and name, and Walk
// does the loop, calling itself for attached messages while the outermost message is passed along
// to receive advice text and the modified flag. A removed attachment lets the loop go on, while
// kTypeStop or false passes up through every level and ends it. The fields are not reset between
// messages, so each message needs its own object.
std::string Formatted(const char* format, const std::string& a)
{
    // The text is copied out of the CStr, with a null buffer turned into "", because a std::string
    // must not be built from a null pointer.
    CStr text;
    text.Format(format, a.c_str());
    return text.data ? text.data : "";
}

// The format must take two strings and then one unsigned value, in that order; the code is cast so
// that it fits %x.
std::string Formatted(const char* format, const std::string& a, const std::string& b, int32_t code)
{
    CStr text;
    text.Format(format, a.c_str(), b.c_str(), static_cast<unsigned>(code));
    return text.data ? text.data : "";
}

// The part that holds the message's own text: descending through the
// multiparts (other than alternative ones) into the first child that is a
// text, HTML or multipart part and no attachment. Null when there is none.
CMimePart* MessageTextPart(CEmail& email)
{
    CMimePart* part = &email;
    // An alternative multipart ends the descent and is itself the answer, so the advice is
    // appended to the container and not to just one of its versions.
    while (part->HasParts(0) && !part->contentType.IsAlternative()) {
        CMimePart* text = nullptr;
        // The first fitting child wins. Inactive children are passed over, so the advice cannot
        // land in a part already taken out of the message.
        for (CMimePart* child = part->GetFirstPart(0); child && !text; child = part->GetNextPart(child, 0))
            if (child->active && !child->IsAttachment(0) &&
                (child->HasParts(0) || child->contentType.IsTextPlain() || child->contentType.IsHTML()))
                text = child;
        if (!text)
            return nullptr;
        part = text;
    }
    return part->IsAttachment(0) ? nullptr : part;
}

// Adds the advice at the end of the message's text; text attachments are
// left as they came.
void AppendAdvice(CEmail& email, const std::string& advice)
{
    // A message without a text part gets no advice; callers that remove an attachment therefore
    // set the modified flag themselves.
    CMimePart* body = MessageTextPart(email);
    if (!body)
        return;
    const std::string text = "\r\n" + advice + "\r\n";
    body->AppendToBody(CStr(static_cast<int32_t>(text.size()), text.data()), 1);
    email.SetModified(1);
}

}  // namespace

// The name becomes the suffix of a mkstemps template. For "a.zip" the template ends in
// "XXXXXX_a.zip" and the suffix length is 6, the five bytes of the name plus the underscore. That
// length must match exactly, since mkstemps expects the six X characters directly before the
// suffix.
std::string MakeAntivirusScratchFile(const std::string& folder, const std::string& name)
{
    // Cutting happens before the clean-up and from the end, so a name longer than 120 bytes loses
    // its last part.
    std::string safe = name.substr(0, kScratchNameBytes);
    if (safe.empty())
        safe = "attachment";
    SanitizeFileNameIn(safe.data(), static_cast<int32_t>(safe.size()), 1, 1, 1);
    std::error_code error;
    // The error is not looked at: if the folder cannot be made, mkstemps fails next and the caller
    // gets the empty path.
    std::filesystem::create_directories(folder, error);
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "XXXXXX_" + safe;
    const int fd = mkstemps(path.data(), static_cast<int>(safe.size() + 1));
    if (fd < 0)
        return "";
    // Only the name is needed. The empty file stays on disk to hold it, and the caller must fill
    // it and delete it.
    close(fd);
    return path;
}

CAntivirusScan::CAntivirusScan(const AntivirusScanContext& context) : context(context) {}

void CAntivirusScan::Run(CEmail& email)
{
    const char* text = email.subjectField.Get();
    subject = text ? text : "";
    messageName = email.GetName();
    // The message is passed twice: as the one that receives the changes, and as the root whose
    // attachments are listed first.
    Walk(email, email, 0);
}

// Answers false once the message is settled and nothing more may be checked. Only root and depth
// change in nested calls; email remains the outermost message.
bool CAntivirusScan::Walk(CEmail& email, CMimeMessage& root, int32_t depth)
{
    const CAntivirusSettings& settings = *context.settings;
    for (CMimeMessage* part = root.FindFirstAttachment(kAttachEmails); part;
         part = root.FindNextAttachment(part, kAttachEmails)) {
        const std::string name = part->GetFileName() ? part->GetFileName() : "";
        const char* extension = part->GetAttachmentExtension();
        if (settings.attachmentHandling != kAvHandlingOff && settings.disallowed) {
            // The type test comes before the scan, so an attachment removed for its type is
            // neither scanned nor entered, and one that stops the walk leaves the later
            // attachments untested.
            const TypeVerdict verdict = CheckAttachmentTypes(email, *part);
            if (verdict == kTypeStop)
                return false;
            if (verdict == kTypeRemoved)
                continue;
        }
        // Worked out again for each attachment because ScanWithCommandLines drops unavailable
        // scanners from the list, which may become empty during the walk.
        const bool scanning = settings.scannerHandling != kAvHandlingOff || !context.scanners->empty();
        // A match index of 0 or more means the extension is listed. An attachment without an
        // extension is not scanned.
        if (scanning && settings.scanned && extension && settings.scanned->FindMatchSz(extension) >= 0 &&
            !ScanAttachment(email, *part, name))
            return false;
        // The active flag is tested again because ScanAttachment also answers true after removing
        // the part. Depth starts at 0, so messages are entered up to depth 8; one attached to a
        // message at depth 8 is still tested as an attachment but not opened. The comparison with
        // root keeps the walk from entering the same message again.
        if (part->active && part->contentType.IsAttachedEmail() && depth < kMaxAttachedDepth && part != &root) {
            auto* inner = static_cast<CMimeMessage*>(part->GetFirstPart(0));
            if (inner && !Walk(email, *inner, depth + 1))
                return false;
        }
    }
    return true;
}

// The name may be the attachment's own or that of an entry inside it, but the action falls on the
// whole part: one disallowed entry removes or blocks the complete archive.
CAntivirusScan::TypeVerdict CAntivirusScan::CheckAttachmentType(CEmail& email, CMimeMessage& part,
                                                                const std::string& name, const char* extension)
{
    const CAntivirusSettings& settings = *context.settings;
    if (!extension || !*extension || !settings.disallowed || settings.disallowed->FindMatchSz(extension) < 0)
        return kTypeAllowed;
    const std::string own = part.GetFileName() ? part.GetFileName() : "";
    // An entry "run.exe" inside "docs.zip" is shown as "run.exe (docs.zip)", while the
    // attachment's own name is shown once. blockedFile keeps the bare name.
    const std::string display = name == own ? name : name + " (" + own + ")";
    blockedFile = name;
    if (settings.attachmentHandling == kAvHandlingRemove) {
        // Deactivating the part takes it out of the message, and the advice text then tells the
        // reader why it is gone. The message stays allowed, with keep set.
        part.SetActive(0);
        if (context.detached)
            context.detached->Add(1);
        email.SetModified(1);
        actionText = Formatted("the file '%s' was removed", display);
        reasonText = ReplaceAll(settings.adviceType, "<attachname>", display);
        AppendAdvice(email, reasonText);
        keep = true;
        return kTypeRemoved;
    }
    // Handling values other than remove and mark end up blocking, off included, which is why Walk
    // tests for off before it calls.
    if (settings.attachmentHandling == kAvHandlingMark)
        marked = true;
    else
        allowed = false;
    actionText = Formatted("the file '%s' was attached", display);
    reasonText = Formatted("The email was blocked because of the attached file '%s' as it is a disallowed attachment "
                           "type",
                           display);
    // Marking stops the walk just as blocking does; only the marked and allowed fields tell the
    // two apart.
    return kTypeStop;
}

// The attachment's own name is tested first, so an archive whose type is itself disallowed is
// never opened.
CAntivirusScan::TypeVerdict CAntivirusScan::CheckAttachmentTypes(CEmail& email, CMimeMessage& part)
{
    const std::string own = part.GetFileName() ? part.GetFileName() : "";
    const char* extension = part.GetAttachmentExtension();
    const TypeVerdict verdict = CheckAttachmentType(email, part, own, extension);
    if (verdict != kTypeAllowed || !extension)
        return verdict;
    // This is a search within the extension, regardless of case, so ".ZIPX" also counts as zip.
    const bool zip = StrFindNoCaseSz(extension, "zip") != nullptr;
    if (!zip && !StrFindNoCaseSz(extension, "rar"))
        return kTypeAllowed;
    // Only the names are tested: an archive inside the archive is judged by its own name and not
    // opened.
    for (const std::string& entry : ArchiveNames(part, zip)) {
        const size_t dot = entry.rfind('.');
        if (dot == std::string::npos)
            continue;
        // The extension is passed with its dot, ".exe" for "docs/run.exe". The first entry that is
        // not allowed decides for the whole archive, so at most one advice text is added.
        const TypeVerdict inner = CheckAttachmentType(email, part, entry, entry.c_str() + dot);
        if (inner != kTypeAllowed)
            return inner;
    }
    return kTypeAllowed;
}

// An archive that cannot be decoded or opened gives no names, and one that fails part way gives
// those read so far. The caller cannot tell this from a short archive.
std::vector<std::string> CAntivirusScan::ArchiveNames(CMimeMessage& part, bool zip)
{
    std::vector<std::string> names;
    // Declared before the archive reader and so destroyed after it, which keeps the buffer alive
    // for as long as the reader exists.
    const std::unique_ptr<CStr> bytes = part.GetDecodedContent();
    CArchiveMemoryReader archive;
    if (!bytes || bytes->length <= 0 ||
        archive.Open(zip ? ArchiveFormat::Zip : ArchiveFormat::Rar, bytes->data,
                     static_cast<size_t>(bytes->length)) != kArchiveMemOk)
        return names;
    std::string name;
    while (archive.NextName(name) == kArchiveMemOk)
        names.push_back(name);
    return names;
}

// True means only that the walk goes on: nothing was found, the scan failed, or the infected
// attachment was removed or marked.
bool CAntivirusScan::ScanAttachment(CEmail& email, CMimeMessage& part, const std::string& name)
{
    const CAntivirusSettings& settings = *context.settings;
    // These are starting values, set even when nothing is found. The code stays 1 throughout, so
    // reports of a virus show 1.
    scannerName = "File";
    resultCode = 1;
    // The engine scans the decoded bytes in memory; a copy on disk is made
    // only for the command-line scanners.
    std::string path;
    if (!context.scanners->empty()) {
        path = MakeAntivirusScratchFile(context.scanFolder, name);
        if (path.empty() || !part.SaveContent(path.c_str())) {
            // The file exists as soon as its name is made, so it has to be deleted here; this
            // return does not reach the later unlink.
            if (!path.empty())
                unlink(path.c_str());
            LogTo(context.log, kLogWarning, kLogVerbose,
                  "Email '%s' (%s) attachment '%s' could not extracted for virus scan", subject.c_str(),
                  messageName.c_str(), name.c_str());
            return true;
        }
    }
    bool infected = false;
    std::string virus;
    if (settings.scannerHandling != kAvHandlingOff) {
        scannerName = "Embedded";
        std::string bytes;
        // The pieces limit the size of each decoding step only; ScanMemory needs one continuous
        // buffer, so the whole decoded attachment is held in memory.
        part.ReadDecodedPieces(kDecodePiece, [&](const CStr& piece) {
            bytes.append(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
            return true;
        });
        CStr found;
        int flag = 0;
        // Two answers come back: the result tells whether the scan ran, and flag tells whether it
        // found a virus. The flag counts only when the result is kAvOk.
        const int result = context.engine->ScanMemory(bytes.data(), bytes.size(), name.c_str(), &flag, found);
        if (result == kAvOk && !flag) {
            LogTo(context.log, kLogMessage, kLogDebug,
                  "Embedded scan: email '%s' (%s) has no virus detected in attachment '%s'", subject.c_str(),
                  messageName.c_str(), name.c_str());
        } else if (result == kAvOk) {
            infected = true;
            virus = found.data ? found.data : "";
        } else {
            // A failed scan leaves infected false, so the command-line scanners still get their
            // turn.
            LogTo(context.log, kLogWarning, kLogVerbose,
                  "Embedded scan: email '%s' (%s) attachment '%s' could not be scanned for virus (%ld)",
                  subject.c_str(), messageName.c_str(), name.c_str(), static_cast<long>(result));
        }
    }
    // The command-line scanners run only when the engine found nothing. They report through the
    // members virusName and scannerName, replacing "Embedded" with the name of the scanner that
    // found the virus.
    if (!infected && !path.empty()) {
        infected = ScanWithCommandLines(path, name);
        if (infected)
            virus = virusName;
    }
    // Deleted before the verdict is acted on, so that none of the returns below can leave the file
    // behind.
    if (!path.empty())
        unlink(path.c_str());
    if (!infected)
        return true;

    virusName = virus;
    // The two lists grow together: entry i of one belongs to entry i of the other. virusName holds
    // just the latest find.
    infectedNames.push_back(name);
    virusNames.push_back(virus);
    const bool detach = settings.scannerHandling == kAvHandlingRemove;
    LogTo(context.log, kLogWarning, kLogVerbose, "%s scan: email '%s' (%s) had the virus '%s' (%x) in '%s', %s",
          scannerName.c_str(), subject.c_str(), messageName.c_str(), virus.c_str(), static_cast<unsigned>(resultCode),
          name.c_str(), detach ? "detaching" : "blocking");
    if (detach) {
        part.SetActive(0);
        email.SetModified(1);
        actionText = Formatted("attachment '%s' was removed because it contained the virus '%s' (%x)", name, virus,
                               resultCode);
        std::string advice = ReplaceAll(settings.adviceVirus, "<attachname>", name);
        advice = ReplaceAll(advice, "<virus>", virus);
        // The code is written in decimal here but as %x in the action text; for the value 1 both
        // read the same.
        advice = ReplaceAll(advice, "<viruscode>", std::to_string(resultCode));
        AppendAdvice(email, advice);
        keep = true;
        return true;
    }
    actionText = Formatted("attachment '%s' contained the virus '%s' (%x)", name, virus, resultCode);
    reasonText = Formatted("The email was blocked because the attached file '%s' contained the virus '%s' (%x)", name,
                           virus, resultCode);
    // Unlike a marked type, a marked virus lets the walk continue. A later find overwrites the
    // action and reason texts, while the name lists keep them all.
    if (settings.scannerHandling == kAvHandlingMark) {
        marked = true;
        return true;
    }
    allowed = false;
    return false;
}

// Stops at the first scanner that finds a virus. One that fails is logged and counts as having
// found nothing.
bool CAntivirusScan::ScanWithCommandLines(const std::string& path, const std::string& name)
{
    auto& scanners = *context.scanners;
    for (size_t i = 0; i < scanners.size();) {
        CCmdLineScanner& scanner = *scanners[i];
        int infected = 0;
        CStr found;
        const int result = scanner.Scan(path.c_str(), &infected, found);
        if (result == kAvNotAvailable) {
            // The index stays put because erasing moves the next scanner into this place: with
            // three scanners and the second one missing, i remains 1 and now means the former
            // third. The list belongs to the caller, so the scanner is also gone for later
            // attachments. The reference is dead after this, hence the immediate continue.
            scanners.erase(scanners.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
        if (result == kAvOk && infected) {
            scannerName = scanner.Name();
            virusName = found.data ? found.data : "";
            return true;
        }
        if (result == kAvOk)
            LogTo(context.log, kLogMessage, kLogDebug,
                  "%s command-line scan: email '%s' (%s) has no virus detected in attachment '%s'",
                  scanner.Name().c_str(), subject.c_str(), messageName.c_str(), name.c_str());
        else
            LogTo(context.log, kLogWarning, kLogVerbose,
                  "%s command-line scan: email '%s' (%s) attachment '%s' could not be scanned for virus (%ld)",
                  scanner.Name().c_str(), subject.c_str(), messageName.c_str(), name.c_str(),
                  static_cast<long>(result));
    }
    return false;
}
