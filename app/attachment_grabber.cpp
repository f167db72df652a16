// Saving the attachments of a message folder.
#include "app/attachment_grabber.h"

#include "foundation/files/folders.h"
#include "message/email.h"
#include "message/mime_part.h"
#include "storage/email_store.h"

#include <cstring>
#include <strings.h>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// Goes to both FindFirstAttachment and FindNextAttachment, so that the walk looks for the same
// kinds of part from start to end.
constexpr int kGrabbedParts = kAttachEmails | kAttachInline | kAttachImages;

// path itself when free, else the first free "<stem>(<k>)<extension>".
std::string UniquePath(const std::string& folder, const std::string& name)
{
    std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code error;
    // On an error exists answers false, so a path that cannot be examined counts as free and the
    // loop below cannot run on because of it.
    if (!std::filesystem::exists(path, error))
        return path.string();
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    // Only the last extension is split off: when "a.tar.gz" is taken, "a.tar(1).gz" is tried next.
    for (int k = 1;; ++k) {
        std::filesystem::path candidate =
            std::filesystem::path(folder) / (stem + "(" + std::to_string(k) + ")" + extension);
        if (!std::filesystem::exists(candidate, error))
            return candidate.string();
    }
}

// File systems refuse names longer than 255 bytes; the subject and the
// attachment's name keep this much each, room left for "_" and "(<k>)".
constexpr size_t kSubjectBytes = 100;
// 100 + 1 + 120 makes 221 bytes, which leaves 34 of the 255 for "(<k>)".
constexpr size_t kAttachmentNameBytes = 120;

// text cut to at most limit bytes, never inside a UTF-8 sequence.
std::string CutToBytes(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    // text[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back to the lead byte: "é" cut to 1 byte becomes empty.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// name cut to limit bytes, keeping its extension when that is short.
std::string CutKeepingExtension(const std::string& name, size_t limit)
{
    const size_t dot = name.rfind('.');
    // The 16 bytes include the dot. A longer ending is treated as part of the name and may be cut.
    const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    if (name.size() <= limit)
        return name;
    // The limit must not be below the extension's length, or the subtraction wraps around. With
    // limit 120, a 200-byte name ending in ".pdf" keeps 116 bytes of its stem plus the 4 of the
    // extension.
    return CutToBytes(name.substr(0, name.size() - extension.size()), limit - extension.size()) + extension;
}

}  // namespace

std::string SafeFileNamePart(const char* text)
{
    std::string safe = text ? text : "";
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || strchr("\\/:*?\"<>|", c))
            c = '_';
    // Also true for an empty text. "." and ".." would name directories and not files.
    if (safe.find_first_not_of('.') == std::string::npos)
        safe = "_";
    return safe;
}

int GrabAttachments(const char* source, const char* target, int32_t* saved)
{
    if (saved)
        *saved = 0;
    std::error_code error;
    if (!source || !target || !std::filesystem::is_directory(source, error) || !CreateDirectoryTree(target, 0))
        return -1;
    CEmailStore store;
    store.Open("AttachmentEmails", source, false, -1);
    int64_t unnamed = 0;
    for (std::unique_ptr<CEmail> email = store.GetFirst(); email; email = store.GetNext()) {
        const std::string subject = CutToBytes(SafeFileNamePart(email->subjectField.GetText("UTF-8")), kSubjectBytes);
        for (CMimeMessage* part = email->FindFirstAttachment(kGrabbedParts); part;
             part = email->FindNextAttachment(part, kGrabbedParts)) {
            // The search can return the message itself, which is no attachment of its own.
            if (part == email.get())
                continue;
            const char* name = part->GetAttachmentName();
            std::string fileName = name && *name && strcasecmp(name, "noname.eml") != 0
                                       ? SafeFileNamePart(name)
                                       : std::to_string(++unnamed) + ".eml";
            const std::string path =
                UniquePath(target, subject + "_" + CutKeepingExtension(fileName, kAttachmentNameBytes));
            // file_size is asked only after a successful save; on an error it gives the largest
            // value and not 0, so such a file is kept.
            if (!part->SaveContent(path.c_str()) || std::filesystem::file_size(path, error) == 0) {
                // A failed save may leave part of a file behind. When there is none, the error is
                // ignored.
                std::filesystem::remove(path, error);
                continue;
            }
            if (saved)
                ++*saved;
        }
    }
    return 0;
}
