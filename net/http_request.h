// The parsed view of one received HTTP request. It points into the
// connection's request text and copies it only where it must: the method,
// the URL and the query string are taken once, header lines, query items
// and form fields are cut lazily on first use. A multipart/form-data body,
// spooled to a file by the connection, becomes name=value form items; its
// uploaded files become temporary files listed as uploads.
#pragma once

#include "foundation/text/binstr.h"
#include "net/client_info.h"
#include "net/http_header_block.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The body of a multipart request on disk while it arrives.
class CHTTPSpoolFile {
public:
    CStr path;
    FILE* file = nullptr;

    ~CHTTPSpoolFile();
    // Creates a new file under folder; 0, or -1.
    int Create(const char* folder);
    int Write(int32_t length, const char* data);
    // Closes and removes the file.
    void Delete();
};

class CHTTPUpload {
public:
    CStr path;         // the temporary file
    CStr fileName;     // as the client sent it
    CStr contentType;  // empty when the part had none
    CStr fieldName;    // the form field the file came in

    virtual ~CHTTPUpload() = default;
};

class CHTTPRequest {
public:
    static constexpr const char* kUploadFolder = "temp/http/";
    static constexpr int32_t kDefaultMaxParts = 1000;

    CStr uploadFolder{kUploadFolder};  // where uploaded files are stored
    int32_t maxParts = kDefaultMaxParts;  // parts of a multipart body read at most
    int bodyPending = 0;            // the body has not been read (yet): no form
    CStr* raw = nullptr;            // the connection's request text; not owned
    int32_t bodyOffset = 0;         // where the body starts in raw
    int secure = 0;
    CStr clientAddress;
    CStr method;
    int minorVersion = 0;
    CStr url;
    std::unique_ptr<CStr> query;    // the text after '?'; null when none
    int peerClosed = 0;
    std::unique_ptr<CHTTPSpoolFile> spool;
    CStr boundary;
    std::vector<std::unique_ptr<CHTTPUpload>> uploads;

    CHTTPRequest() = default;
    CHTTPRequest(const CHTTPRequest&) = delete;
    CHTTPRequest& operator=(const CHTTPRequest&) = delete;
    virtual ~CHTTPRequest();

    // Binds the request to rawRequest, whose body begins at bodyOffset, and
    // takes ownership of *takenSpool (nulling the caller's pointer).
    void Set(int isSecure, const char* client, int32_t bodyStart, CStr* rawRequest,
             CHTTPSpoolFile** takenSpool);
    // Forgets the request; deletes the spool file and the uploads' files and
    // drops the header, query and form lists.
    void Clear();
    // Takes over the header block already read for this request.
    void SetHeaders(CHTTPHeaderBlock&& block);
    // The body has arrived: takes ownership of *takenSpool (nulling the
    // caller's pointer) and allows the form to be read.
    void TakeBody(CHTTPSpoolFile** takenSpool);
    // Deletes the spool file and the uploads' files, keeping the rest.
    void DeleteFiles();

    void ParseURL();
    // The request target as the request line gives it (path and query).
    void GetTarget(CStr& out) const;
    void ParseQuery();
    // The value of the first query item name=... (name without case); with
    // decode, URL-decoded (once).
    const char* GetParam(int nameLength, const char* name, int decode);
    // GetParam URL-decoded as a copy; "" when the item is absent.
    std::string GetParamText(const char* name);
    // The body held in raw after bodyOffset; empty when there is none. Valid
    // as long as raw is unchanged.
    std::string_view GetBody() const;
    int GetQueryParamCount();
    const char* GetQueryParamText(int index);

    // The value of the first header field called name ("Range:", the colon
    // optional, without case); the request line's rest when it begins with
    // name instead. Null when none.
    const char* GetHeader(int nameLength, const char* name);
    // The header block of the request, read on first use.
    const CHTTPHeaderBlock& Headers();
    // Whether the client asks to send another request on this connection:
    // never when it says "Connection: close"; else HTTP/1.1 always, HTTP/1.0
    // only when it says "Connection: keep-alive".
    bool AsksKeepAlive();
    // The client's classification from its User-Agent header, made on first
    // use; owned by the request until Clear.
    CClientInfo* GetBrowser();

    void ParseForm();
    int GetFormFieldCount();
    const char* GetFormFieldAt(int index);
    const char* GetFormField(int nameLength, const char* name, int decode);
    int HasFormField(int nameLength, const char* name);
    const char* GetFormItem(int nameLength, const char* name);
    // The decoded values of every item that begins with name; empty when none.
    std::vector<std::string> GetFormValues(int nameLength, const char* name);

    int GetPartCount();
    CHTTPUpload* GetPart(int index);
    // The upload sent in form field name; null when none.
    CHTTPUpload* FindUpload(const char* fieldName);

    // The query and form items for a log: "GET <query items joined by &>POST
    // <form items joined by ,>", where a password item keeps its name and
    // "=" and shows "<password>" for its value (all of it when it has no "=").
    void GetLogText(CStr& out);

private:
    struct Items {
        std::vector<std::string> text;
        std::vector<char> decoded;
        bool parsed = false;
    };
    void ParseMultipart();
    void SplitItems(const std::string& text, char separator, Items& items);
    const char* FindItem(Items& items, int nameLength, const char* name, int decode);

    CHTTPHeaderBlock headers;
    bool headersParsed = false;
    std::unique_ptr<CClientInfo> browser;
    Items queryItems;
    Items formItems;
};

// The boundary of a multipart/form-data Content-type value; 1 when found.
int GetMultipartBoundary(const char* value, CStr& boundary);
