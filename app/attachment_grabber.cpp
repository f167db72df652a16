// Saving the attachments of a message folder.
#include "app/attachment_grabber.h"

#include "foundation/folders.h"
#include "message/email.h"
#include "message/mime_part.h"
#include "storage/email_store.h"

#include <cstring>
#include <strings.h>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr int kGrabbedParts = kAttachEmails | kAttachInline | kAttachImages;

// path itself when free, else the first free "<stem>(<k>)<extension>".
std::string UniquePath(const std::string& folder, const std::string& name)
{
    std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return path.string();
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    for (int k = 1;; ++k) {
        std::filesystem::path candidate =
            std::filesystem::path(folder) / (stem + "(" + std::to_string(k) + ")" + extension);
        if (!std::filesystem::exists(candidate, error))
            return candidate.string();
    }
}

}  // namespace

std::string SafeFileNamePart(const char* text)
{
    std::string safe = text ? text : "";
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || strchr("\\/:*?\"<>|", c))
            c = '_';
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
        const std::string subject = SafeFileNamePart(email->GetSubjectText("UTF-8"));
        for (CMimeMessage* part = email->FindFirstAttachment(kGrabbedParts); part;
             part = email->FindNextAttachment(part, kGrabbedParts)) {
            if (part == email.get())
                continue;
            const char* name = part->GetAttachmentName();
            std::string fileName = name && *name && strcasecmp(name, "noname.eml") != 0
                                       ? SafeFileNamePart(name)
                                       : std::to_string(++unnamed) + ".eml";
            const std::string path = UniquePath(target, subject + "_" + fileName);
            if (!part->SaveContent(path.c_str()) || std::filesystem::file_size(path, error) == 0) {
                std::filesystem::remove(path, error);
                continue;
            }
            if (saved)
                ++*saved;
        }
    }
    return 0;
}
