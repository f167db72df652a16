// Downloads of archived messages.
#include "archive/archive_download.h"

#include "foundation/files/mem_stream.h"
#include "foundation/files/temp_file.h"
#include "foundation/files/zip_archive.h"
#include "foundation/text/utf8_sequence.h"
#include "message/email.h"
#include "message/message_file_header.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "webbase/download_name.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Whether the character codePoint is replaced in a download's name: a
// control character, a byte that begins no UTF-8 character, or one of the
// ASCII characters that file systems, shells or the header line read
// specially.
bool ReplacedInName(uint32_t codePoint)
{
    static const char kSpecial[] = ".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\ ";
    // The 0x80 bound has to come before strchr, which converts its argument to char: U+012E would
    // be cut to 0x2E and taken for a dot.
    return codePoint == kNotUtf8 || IsControlCharacter(codePoint) ||
           (codePoint < 0x80 && std::strchr(kSpecial, static_cast<int>(codePoint)) != nullptr);
}

// The message bytes of a message file; false when it is none.
bool MessageOf(const std::string& messageFile, std::string_view& message)
{
    MessageFileHeader header;
    if (ReadMessageFileHeader(messageFile, static_cast<int64_t>(messageFile.size()), header) != kMessageFileOk)
        return false;
    // The view points into messageFile, so it is valid only while that string lives unchanged.
    // Cutting at contentLength leaves out the envelope that follows the message.
    message = std::string_view(messageFile).substr(kMessageFileHeaderSize, static_cast<size_t>(header.contentLength));
    return true;
}

// The message zipped as one entry called entryName; false when the archive
// could not be made.
bool Zipped(std::string_view message, const std::string& entryName, std::string& zip)
{
    CStr path;
    const int descriptor = CreateTempFile(nullptr, &path);
    if (descriptor < 0)
        return false;
    // Only the path is used from here on, since the archive opens the file by name.
    close(descriptor);
    bool made = false;
    {
        // The inner scope destroys the archive before the file is read back or unlinked, also when
        // Open or AddData fails and the chain below never reaches Close.
        CZipArchive archive;
        CStr data;
        data.Set(static_cast<int32_t>(message.size()), message.data());
        made = archive.Open(path.data, kZipCreate) == kZipOk &&
               archive.AddData(entryName.c_str(), data, nullptr, 0) == kZipOk && archive.Close() == 1;
    }
    if (made) {
        std::ifstream file(path.data, std::ios::binary);
        std::stringstream read;
        read << file.rdbuf();
        zip = read.str();
        // A file that could not be opened or holds nothing leaves the string empty, which counts
        // as failure.
        made = !zip.empty();
    }
    unlink(path.data);
    return made;
}

}  // namespace

std::unique_ptr<CEmail> ArchivedEmail(const std::string& messageFile)
{
    std::string_view message;
    if (!MessageOf(messageFile, message))
        return nullptr;
    // The stream gets a fresh header with length -1 and then the message bytes alone, so the
    // header must be written first and the stored envelope is left behind.
    std::unique_ptr<CStream> stream = std::make_unique<CMemStream>();
    WriteMessageFileHeader(*stream, kEmailTypeTag, -1);
    stream->Write(static_cast<int32_t>(message.size()), message.data());
    auto email = std::make_unique<CEmail>();
    if (email->AttachStream(stream) != kEmailOk)
        return nullptr;
    return email;
}

// Copies the base name character by character, writing "_" only at the start of a run of replaced
// characters. "Re: Hello, world" with format "eml" gives "Re_Hello_world.eml": colon and blank
// form one run, comma and blank another.
std::string ArchivedDownloadName(const std::string& subject, const std::string& file, const std::string& format)
{
    const std::string& base = subject.empty() ? file : subject;
    std::string name;
    bool replacing = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(base.data());
    const auto length = static_cast<int32_t>(base.size());
    for (int32_t at = 0; at < length;) {
        uint32_t codePoint = 0;
        const int size = ReadUtf8Character(bytes + at, length - at, &codePoint);
        if (ReplacedInName(codePoint)) {
            if (!replacing)
                name += '_';
            replacing = true;
        } else {
            replacing = false;
            name.append(base, static_cast<size_t>(at), static_cast<size_t>(size));
        }
        // The loop relies on a size of at least 1 even for a byte that begins no character; a 0
        // would keep it on the same byte.
        at += size;
    }
    // "zip" passes, while "tar.gz" fails for its dot and an empty format for its length; both
    // become "eml". The loop variable is unsigned because isalnum is undefined for negative values
    // other than EOF.
    bool plain = !format.empty() && format.size() <= 8;
    for (unsigned char c : format)
        plain = plain && std::isalnum(c);
    return name + "." + (plain ? format : std::string("eml"));
}

ArchiveDownloadRequest ArchiveDownloadRequest::From(CHTTPRequest* request)
{
    ArchiveDownloadRequest asked;
    // A null request leaves all fields empty, which WriteArchivedDownload then answers with 0.
    if (request) {
        asked.act = request->GetParamText("act");
        asked.prm = request->GetParamText("prm");
        asked.format = request->GetParamText("fmt");
        asked.file = request->GetParamText("file");
    }
    return asked;
}

int WriteArchivedDownload(const ArchiveDownloadRequest& request, const std::string& messageFile, const std::string& ref,
                          CStr& response)
{
    if (ref.empty() || request.act.empty() || request.prm.empty())
        return 0;
    std::string_view message;
    std::unique_ptr<CEmail> email = ArchivedEmail(messageFile);
    // The e-mail supplies subject and date, while the view supplies the untouched bytes that are
    // sent. All checks come before the first write to response, so a return of 0 leaves it as it
    // was.
    if (!email || !MessageOf(messageFile, message))
        return 0;
    const char* subject = email->subjectField.GetText("UTF-8");
    const std::string& format = request.format;
    const bool zip = format == "zip";
    const std::string fileName = ArchivedDownloadName(subject ? subject : "", request.file, format);
    std::string zipped;
    // The entry is named with "eml" whatever the download is called: "Hello.zip" holds
    // "Hello.eml".
    if (zip && !Zipped(message, ArchivedDownloadName(subject ? subject : "", request.file, "eml"),
                       zipped))
        return 0;
    // The view borrows from zipped or messageFile, and both outlive its use. Content length and
    // body come from this one view, so they agree.
    const std::string_view body = zip ? std::string_view(zipped) : message;
    CHTTPResponseHeader header;
    header.minorVersion = 1;
    header.status = 200;
    header.contentLength = static_cast<int64_t>(body.size());
    const int64_t date = email->GetDate(false);
    // A date of 0 or less counts as none and is passed on as -1.
    header.lastModified = date > 0 ? date : -1;
    header.contentType.AppendSz(zip ? "application/x-zip-compressed" : "message/rfc822");
    header.connection.AppendSz("close");
    AppendContentDisposition(fileName, false, header.extraHeaders);
    header.Write(response);
    response.Append(static_cast<int32_t>(body.size()), body.data());
    return 1;
}
