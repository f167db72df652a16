// The body of an HTTP response that streams one file: an optional head text
// first (an attachment's download name line, for one), then the file's
// bytes, 64 KB per fill while the connection sends (or straight from the
// file where the connection can). A file made for the one
// answer (a message or attachment written out for download) is deleted when
// the source is done with it; a stored file stays.
#pragma once

#include "net/send_buffer.h"

#include <string>

class CEmail;
class CMimeMessage;

class CFileDataSource : public CSendSource {
public:
    static constexpr int32_t kPiece = 65536;

    // What becomes of the file once the source is destroyed.
    enum FileFate : int { kKeepFile = 0, kDeleteFile = 1 };

    // An empty source: no file, position and size 0; it fills nothing.
    CFileDataSource() = default;
    // Opens path for reading; head (written as given) goes first when it is
    // not empty. With kDeleteFile the file is deleted when the source is
    // destroyed (even when it did not open).
    CFileDataSource(const std::string& path, std::string head = {}, FileFate fate = kKeepFile);
    ~CFileDataSource() override;
    CFileDataSource(const CFileDataSource&) = delete;
    CFileDataSource& operator=(const CFileDataSource&) = delete;

    // Makes an empty source (nothing opened yet) stream a download of email:
    // the whole raw message when part is null, else part's decoded content
    // (base64 or quoted-printable as declared; an attached message from its
    // first header line), copied 128 KB at a time
    // into a new temporary file in tempFolder (null: the system's); with
    // zip, that file packed as one stored entry into a new temporary zip
    // archive instead, the plain file removed at once. The file streamed is
    // deleted when the source is destroyed. DownloadName gets the name: the
    // subject (UTF-8) + ".eml" for the whole message, else the part's file
    // name, made safe for a file name (blanks kept; ".zip" added with zip).
    // With inMemory (and not zip) the file is an anonymous one in memory
    // instead, in no folder, gone when the source closes it (a temporary
    // file where none can be made).
    // Returns the bytes the source will stream, 0 (nothing left behind)
    // when a file or the archive could not be made.
    int64_t WriteEmailDownload(CEmail& email, CMimeMessage* part, bool zip, const char* tempFolder = nullptr,
                               bool inMemory = false);
    const std::string& DownloadName() const { return downloadName; }
    // The file streamed (empty when none).
    const std::string& Path() const { return path; }

    // Whether the file opened.
    bool IsOpen() const { return fd >= 0; }
    // The head the first time, then up to kPiece bytes of the file from the
    // position on; 0 only when nothing was appended.
    int Fill(CStr& buffer) override;
    // Once the head went out, the rest of the file from the position on;
    // FileSent moves the position on.
    bool NextFileStretch(SendFileStretch& stretch) override;
    void FileSent(int64_t count) override { position += count; }
    int IsReady() override { return 1; }
    // The file's size when it opened, and how many of its bytes were
    // filled so far; both 0 without a file.
    int64_t Size() const { return size; }
    int64_t Position() const { return position; }

private:
    std::string head;
    std::string path;
    std::string downloadName;
    FileFate fate = kKeepFile;
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
};
