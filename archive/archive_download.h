// Downloads of archived messages from the web archive pages: the message
// (or a zip archive holding it) as an attachment of the answer, named after
// its subject, and the message rebuilt in memory for showing.
#pragma once

#include "foundation/text/binstr.h"

#include <memory>
#include <string>

class CEmail;
class CHTTPRequest;

// The message of a fetched message file (header, message, envelope) as an
// e-mail in memory; the envelope is not read. Null when the bytes are no
// message file.
std::unique_ptr<CEmail> ArchivedEmail(const std::string& messageFile);

// The download's file name: the subject (or, when empty, file) in which
// every run of the characters that file systems, shells or the header line
// read specially (". ? ! \" ' ` $ ; : , ( ) { } [ ] < > % ^ * + = @ ~ # / |
// \\", blanks, control characters, and bytes that begin no UTF-8
// character) becomes one "_", then "." and format. Every other character
// is kept whole (a UTF-8 name stays valid UTF-8). A format that is not 1 to 8 letters and
// digits is taken as "eml".
std::string ArchivedDownloadName(const std::string& subject, const std::string& file, const std::string& format);

// What a download request asks for ("act", "prm", "fmt", "file"), kept
// apart from the request, which is gone once the message is fetched.
struct ArchiveDownloadRequest {
    std::string act, prm, format, file;

    static ArchiveDownloadRequest From(CHTTPRequest* request);
};

// Writes the whole answer (header and body) of a download of ref, whose
// fetched message file is messageFile, to response: status 200 with the
// message's date as modification time and "Content-Disposition: attachment"
// with the name (AppendContentDisposition), as "message/rfc822", or with "fmt" = "zip" as
// "application/x-zip-compressed" holding the message as one entry. The
// request must carry "act" and "prm". 1 when a download was written, else 0
// (nothing written).
int WriteArchivedDownload(const ArchiveDownloadRequest& request, const std::string& messageFile, const std::string& ref,
                          CStr& response);
