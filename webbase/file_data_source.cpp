// A response body read from a file.
#include "webbase/file_data_source.h"

#include "foundation/files/path_names.h"
#include "foundation/files/temp_file.h"
#include "foundation/files/zip_archive.h"
#include "message/email.h"
#include "storage/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

CFileDataSource::CFileDataSource(const std::string& filePath, std::string headText, FileFate fileFate)
    : head(std::move(headText)), path(filePath), fate(fileFate)
{
    // When opening fails, fd stays -1 and size 0: Fill then gives only the head, and
    // NextFileStretch gives nothing.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0)
        size = info.st_size;
}

CFileDataSource::~CFileDataSource()
{
    if (fd >= 0)
        close(fd);
    // The path is empty while the source streams an anonymous file or holds none, so there is
    // nothing to unlink then.
    if (fate == kDeleteFile && !path.empty())
        unlink(path.c_str());
}

int CFileDataSource::Fill(CStr& buffer)
{
    bool appended = false;
    if (!head.empty()) {
        // Clearing the head makes it go out once. The first piece of the file can follow it in the
        // same call.
        buffer.Append(static_cast<int32_t>(head.size()), head.data());
        head.clear();
        appended = true;
    }
    if (fd < 0)
        return appended ? 1 : 0;
    char piece[kPiece];
    ssize_t got;
    do {
        // pread reads at position and leaves the descriptor's own offset alone, so position is the
        // only record of progress. Fill and FileSent both move it, and the two ways of sending can
        // therefore take turns.
        got = pread(fd, piece, sizeof piece, position);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        buffer.Append(static_cast<int32_t>(got), piece);
        position += got;
        return 1;
    }
    // With nothing more to read, the descriptor closes now rather than at destruction. The result
    // is still 1 when the head went out in this call, as with an empty file; the next call returns
    // 0.
    close(fd);
    fd = -1;
    return appended ? 1 : 0;
}

bool CFileDataSource::NextFileStretch(SendFileStretch& stretch)
{
    // While the head waits there is no stretch, so Fill must run first and the head stays in front
    // of the file's bytes.
    if (!head.empty() || fd < 0 || position >= size)
        return false;
    // The descriptor is only lent and stays owned by the source. With a size of 200000 and a
    // position of 65536, the stretch starts at 65536 and is 134464 bytes long.
    stretch.fd = fd;
    stretch.offset = position;
    stretch.length = size - position;
    return true;
}

namespace {

constexpr int32_t kDownloadPiece = 131072;

// A download name from a subject or attachment name: the characters file
// systems and header lines read specially and control bytes as "_".
std::string SafeDownloadName(const char* text)
{
    CStr name(text ? text : "");
    if (name.length > 0)
        SanitizeFileNameIn(name.data, name.length, 0, 0, 0);
    std::string safe(name.data ? name.data : "", static_cast<size_t>(name.length));
    // Line breaks are among these bytes and would end a header line that carries the name. The
    // cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from counting as below 0x20.
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return safe;
}

}  // namespace

int64_t CFileDataSource::WriteEmailDownload(CEmail& email, CMimeMessage* part, bool zip, const char* tempFolder,
                                            bool inMemory)
{
    // Whatever the source held before is closed, and deleted if it was to be deleted, so one
    // source can write several downloads in turn.
    if (fd >= 0)
        close(fd);
    fd = -1;
    if (fate == kDeleteFile && !path.empty())
        unlink(path.c_str());
    path.clear();
    head.clear();
    size = 0;
    position = 0;
    fate = kDeleteFile;
    CStr plainPath;
    // Where no file in memory can be made, a temporary file serves.
    int descriptor = inMemory && !zip ? memfd_create("download", MFD_CLOEXEC) : -1;
    // An archive is made from a file with a path, which is why zip never uses the file in memory.
    const bool anonymous = descriptor >= 0;
    if (!anonymous)
        descriptor = CreateTempFile(tempFolder, &plainPath);
    if (descriptor < 0)
        return 0;
    bool written = true;
    int64_t offset = 0;
    // Appends bytes to the file; false once a write failed.
    auto append = [&](const CStr& bytes) {
        if (bytes.length <= 0)
            return true;
        written = WriteAllAt(descriptor, bytes.data, bytes.length, offset);
        offset += bytes.length;
        return written;
    };
    if (!part) {
        downloadName = SafeDownloadName(email.subjectField.GetText("UTF-8")) + ".eml";
        email.ResetRead();
        // The loop ends at the first null chunk or as soon as a write has failed.
        for (std::unique_ptr<CStr> chunk = email.ReadChunk(); chunk && written; chunk = email.ReadChunk())
            append(*chunk);
    } else {
        downloadName = SafeDownloadName(part->GetAttachmentName());
        // The content of an attached message begins with the line breaks
        // that end its part's header block; the file begins with the
        // message's own first header line.
        bool leading = part->contentType.IsAttachedEmail() != 0;
        part->ReadDecodedPieces(kDownloadPiece, [&](const CStr& piece) {
            int32_t skip = 0;
            while (leading && skip < piece.length && (piece.data[skip] == '\r' || piece.data[skip] == '\n'))
                ++skip;
            // Line breaks can span pieces. If the first piece is "\r\n" alone, leading stays set
            // and the next piece is trimmed too; after the first other byte it is cleared, and
            // later line breaks are kept.
            leading = leading && skip == piece.length;
            if (skip == 0)
                return append(piece);
            CStr rest;
            rest.Set(piece.length - skip, piece.data + skip);
            return append(rest);
        });
    }
    if (anonymous) {
        // Nothing names the file: it goes when its descriptor closes.
        if (!written) {
            close(descriptor);
            return 0;
        }
        // The path stays empty, so the destructor only closes the descriptor. Reading starts at
        // position 0, wherever the writing ended.
        fd = descriptor;
        size = offset;
        return size;
    }
    // close stands first so that it runs even after a failed write. Its result counts because some
    // write errors are reported only at closing.
    written = close(descriptor) == 0 && written;
    std::string streamed(plainPath.data);
    if (written && zip) {
        CStr zipPath;
        const int zipDescriptor = CreateTempFile(tempFolder, &zipPath);
        if (zipDescriptor >= 0) {
            // This file only reserves a unique name; the archive is then opened by that path.
            close(zipDescriptor);
            CZipArchive archive;
            const bool made = archive.Open(zipPath.data, kZipCreate) == kZipOk &&
                              archive.AddFile(downloadName.c_str(), plainPath.data, nullptr, 1) == kZipOk;
            // Close runs whether or not the entry was added, and its result counts as well. The
            // entry keeps the name without ".zip": "Report.eml" lies in "Report.eml.zip".
            if (archive.Close() == 1 && made) {
                streamed = zipPath.data;
                downloadName += ".zip";
            } else {
                unlink(zipPath.data);
                written = false;
            }
        } else {
            written = false;
        }
        unlink(plainPath.data);
    }
    if (!written) {
        if (streamed == plainPath.data)
            unlink(plainPath.data);
        return 0;
    }
    // Only now does the source take over the file: with the path set, the destructor deletes it.
    // The failures above return with an empty path and remove their files themselves.
    path = streamed;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        unlink(path.c_str());
        path.clear();
        return 0;
    }
    size = info.st_size;
    return size;
}
