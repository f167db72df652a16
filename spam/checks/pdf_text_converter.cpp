/*
 * Turns a PDF held in memory into plain text by passing it through an outside program and two
 * temporary files. PdfToText checks the program, writes the bytes to the first file, starts the
 * converter, waits for it, reads the second file and only then replaces the caller's bytes, so an
 * earlier exit leaves them as they were. Local guards remove the files on each way out. The
 * functions share no state; each call works on its own files and child process.
 */
#include "spam/checks/pdf_text_converter.h"

#include "foundation/files/file_data.h"
#include "foundation/files/temp_file.h"
#include "platform/spawn.h"
#include "spam/settings/spam_attachment_settings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t kConverterMsPerSecond = 1000;

// At most limit bytes of the file at path into out; false when it cannot be
// read.
bool ReadConverterText(const char* path, int64_t limit, CStr& out)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    char buffer[65536];
    while (out.length < limit) {
        // The request shrinks near the limit, so an out that starts empty never exceeds it: with
        // 100000 allowed, the first read asks for 65536 bytes and, when that is filled, the next
        // for 34464.
        const ssize_t got = read(fd, buffer, static_cast<size_t>(std::min<int64_t>(sizeof buffer, limit - out.length)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        out.Append(static_cast<int32_t>(got), buffer);
    }
    close(fd);
    return ok;
}

// Removes the temporary file named by path when there is one.
class CConverterFileRemover {
public:
    explicit CConverterFileRemover(const CStr& path) : path(path) {}
    ~CConverterFileRemover()
    {
        if (path.length > 0)
            unlink(path.data);
    }
    CConverterFileRemover(const CConverterFileRemover&) = delete;
    CConverterFileRemover& operator=(const CConverterFileRemover&) = delete;

private:
    // A reference, because the guard is made before the path is: the destructor sees the name
    // filled in later.
    const CStr& path;
};

}  // namespace

PdfConverterSettings PdfConverterSettings::From(const SpamAttachmentSettings& settings)
{
    PdfConverterSettings out;
    out.program = settings.pdfConverter;
    out.seconds = settings.pdfConverterSeconds;
    out.cpuSeconds = settings.pdfConverterCPUSeconds;
    out.memoryBytes = settings.pdfConverterMemoryBytes;
    out.textBytes = settings.attachmentExtractBytes;
    return out;
}

bool PdfConverterAvailable(const PdfConverterSettings& settings)
{
    struct stat status {};
    // A folder can pass the execute test as well, hence the test for a regular file.
    return !settings.program.empty() && stat(settings.program.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(settings.program.c_str(), X_OK) == 0;
}

bool PdfToText(const PdfConverterSettings& settings, CStr& bytes)
{
    if (!PdfConverterAvailable(settings) || bytes.length <= 0)
        return false;
    const char* folder = settings.tempFolder.empty() ? nullptr : settings.tempFolder.c_str();
    CStr pdfPath;
    CStr textPath;
    // The guards stand after the strings they refer to, so they are destroyed first, while the
    // names are still valid, and before the first step that can leave a file behind.
    CConverterFileRemover removePdf(pdfPath);
    CConverterFileRemover removeText(textPath);
    if (!MakeTempFileNameStr(pdfPath, folder) || WriteFileData(pdfPath.data, bytes.length, bytes.data) != bytes.length ||
        !MakeTempFileNameStr(textPath, folder))
        return false;

    const char* argv[] = {settings.program.c_str(), "-q", "-enc", "Latin1", pdfPath.data, textPath.data, nullptr};
    SpawnOptions options;
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    options.cpuSeconds = settings.cpuSeconds;
    options.memoryBytes = settings.memoryBytes;
    CChildProcess converter;
    if (converter.Start(argv[0], argv, options) != 0)
        return false;
    if (converter.Wait(settings.seconds * kConverterMsPerSecond, nullptr) != CChildProcess::kEnded ||
        converter.ExitCode() != 0)
        return false;
    CStr text;
    if (!ReadConverterText(textPath.data, settings.textBytes, text) || text.length == 0)
        return false;
    bytes.MoveFrom(text);
    return true;
}
