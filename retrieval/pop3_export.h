// Saving fetched messages and their attachments as files of an account's
// export folders. File names come from a template whose tokens the
// message fills ("<subject>", "<date>", "<datetime>", "<epoch>", "<sndr>",
// "<rcpt>", "<from>"; for attachments also "<attach.ext>", "<attach>",
// "<ext>"); a name is made safe as one file name and is created beneath
// the folder only (never through a link or out of it), with "_0", "_1" ...
// before the extension when the name is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CEmail;
class CLog;
class CMimeMessage;

// Results of the exports.
enum : int {
    kExportOk = 0,
    kExportFailed = -9,
};

class CPOP3Export {
public:
    explicit CPOP3Export(CLog* log) : log(log) {}

    // The template with its tokens filled from email (and attachment, when
    // given), cut to nameLength and made a safe file name; "attachment" or
    // "email" when that leaves nothing.
    static std::string ExpandNameTemplate(CEmail& email, CMimeMessage* attachment, int32_t nameLength,
                                          const std::string& nameTemplate);

    // Saves email in folder: format "Text" writes a summary and the body
    // text (.txt), any other the envelope headers and the whole message
    // (.eml). kExportOk, or kExportFailed when an argument is missing or no
    // file could be written (also under the fallback name "Email").
    int ExportEmail(CEmail& email, const std::string& folder, const std::string& format,
                    const std::string& nameTemplate, int32_t nameLength);
    // Saves every attachment whose file name matches one of the patterns;
    // the answer of the last one saved (kExportOk when none matched or an
    // argument is missing).
    int ExportAttachments(CEmail& email, const std::vector<std::string>& matches, const std::string& folder,
                          const std::string& nameTemplate, int32_t nameLength);

    // The paths written so far.
    const std::vector<std::string>& Written() const { return written; }

private:
    // Creates a new file named name (or name_N) + extension beneath
    // folder; its descriptor and path, or kRetrievalFailed.
    int CreateUnique(const std::string& folder, const std::string& name, const std::string& extension,
                     std::string& path);
    // Creates the file, trying fallback when name fails; -1 when both fail.
    int CreateWithFallback(const std::string& folder, const std::string& name, const std::string& fallback,
                           const std::string& extension, std::string& path);
    bool WriteEmail(int fd, CEmail& email, bool text);

    CLog* log;
    std::vector<std::string> written;
};
