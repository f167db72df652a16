/*
 * Cuts the raw text of an HTTP request into URL, query items, headers, form items and uploads. Set
 * binds the object to text it does not own and drops what an earlier request left; the getters
 * then do the cutting on first use and keep the result. Query and form share one list type and one
 * lookup, which URL-decodes values in place. A multipart body is first turned from its spool file
 * into form text plus temporary files, and that text goes through the same splitter. The form
 * stays unread while bodyPending is set.
 */
#include "net/http_request.h"

#include "foundation/files/temp_file.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/text/ascii_case.h"
#include "net/multipart_reader.h"
#include "net/net_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

// URLEncode hands back a malloc'ed buffer, or null, which becomes an empty string; free accepts
// both.
std::string Encoded(const char* data, size_t length)
{
    char* encoded = URLEncode(static_cast<int32_t>(length), data);
    std::string out = encoded ? encoded : "";
    free(encoded);
    return out;
}

// Gathers a multipart form as it is read: each form-data field becomes
// "&name=value" of the form text (URL-encoded), each file an upload in a
// temporary file with "&name=filename". A part cut short adds nothing; the
// parts past maxParts are not read.
class CFormCollector : public CMultipartSink {
public:
    // The folder pointer is kept, not copied, so the text must outlive the collector.
    CFormCollector(const char* folder, int32_t maxParts) : folder(folder), maxParts(maxParts) {}
    ~CFormCollector() override { DropFile(); }

    std::string form;
    std::vector<std::unique_ptr<CHTTPUpload>> uploads;

    // Returning 1 stops the reader; 0 goes on to the part's data, even for a part that will be
    // ignored.
    int BeginPart(std::string_view headers) override
    {
        if (++parts > maxParts)
            return 1;
        // Set before the checks, so an early return leaves the part ignored by PartData and
        // EndPart.
        kind = kSkipped;
        value.clear();
        std::string_view disposition = MultipartHeader(headers, "Content-Disposition");
        if (disposition.size() < 9 || strncasecmp(disposition.data(), "form-data", 9) != 0 ||
            !MultipartDispositionParam(headers, "name", name) || name.empty())
            return 0;
        std::string fileName;
        if (!MultipartDispositionParam(headers, "filename", fileName) || fileName.empty()) {
            kind = kField;
            return 0;
        }
        kind = kFile;
        // The file name takes the place of a field's value, so EndPart writes both kinds of part
        // with the same code.
        value = fileName;
        upload = std::make_unique<CHTTPUpload>();
        fd = CreateTempFile(folder, &upload->path);
        // Without a temporary file the part still adds its "&name=filename" item, but no upload is
        // listed for it.
        if (fd < 0) {
            upload.reset();
            return 0;
        }
        upload->fileName.AppendSz(fileName.c_str());
        upload->fieldName.AppendSz(name.c_str());
        const std::string contentType(MultipartHeader(headers, "Content-Type"));
        upload->contentType.AppendSz(contentType.c_str());
        return 0;
    }

    int PartData(const char* data, size_t length) override
    {
        if (kind == kField)
            value.append(data, length);
        // write may take fewer bytes than asked, so the loop goes on with the rest. For a field fd
        // is -1 and the loop does not run. After a failed write DropFile sets fd to -1, which
        // makes later data of this part fall through as well.
        while (fd >= 0 && length > 0) {
            const ssize_t written = write(fd, data, length);
            if (written <= 0) {
                DropFile();
                break;
            }
            data += written;
            length -= static_cast<size_t>(written);
        }
        return 0;
    }

    int EndPart() override
    {
        if (kind == kSkipped)
            return 0;
        // The first item gets a leading '&' too; SplitItems drops the empty piece before it. The
        // value is encoded so that an '&' inside it cannot split the item.
        form += '&';
        form += name;
        form += '=';
        form += Encoded(value.data(), value.size());
        if (fd >= 0) {
            close(fd);
            // Setting fd to -1 marks the file as finished: DropFile and the destructor then leave
            // it on disk, and its removal passes to the request's DeleteFiles.
            fd = -1;
            uploads.push_back(std::move(upload));
        }
        return 0;
    }

    // Forgets the file of a part that did not end.
    void DropFile()
    {
        // An open fd means the part has not ended. The path lives in upload, so the unlink must
        // come before the reset.
        if (fd >= 0) {
            close(fd);
            fd = -1;
            unlink(upload->path.data);
        }
        upload.reset();
    }

private:
    enum Kind { kSkipped, kField, kFile };
    const char* folder;
    int32_t maxParts;
    int32_t parts = 0;
    Kind kind = kSkipped;
    std::string name;
    std::string value;  // a field's value, a file's name
    std::unique_ptr<CHTTPUpload> upload;
    int fd = -1;
};

}  // namespace

CHTTPSpoolFile::~CHTTPSpoolFile()
{
    Delete();
}

int CHTTPSpoolFile::Create(const char* folder)
{
    int fd = CreateTempFile(folder, &path);
    if (fd < 0)
        return kNetFailed;
    file = fdopen(fd, "w+b");
    // Once fdopen succeeds, fclose also closes the descriptor; only on failure must it be closed
    // here.
    if (!file) {
        close(fd);
        unlink(path.data);
        return kNetFailed;
    }
    return 0;
}

int CHTTPSpoolFile::Write(int32_t length, const char* data)
{
    if (!file || length <= 0)
        return 0;
    return fwrite(data, 1, length, file) == static_cast<size_t>(length) ? kNetOk : kNetFailed;
}

// Can be called again without effect, as the destructor does after an explicit call: the null file
// and the empty path mark the work as done.
void CHTTPSpoolFile::Delete()
{
    if (file) {
        fclose(file);
        file = nullptr;
    }
    if (path.length > 0) {
        unlink(path.data);
        path.Set(0, "");
    }
}

// For "multipart/form-data; boundary=abc" the 19 characters of the type and the "; " are skipped
// and boundary becomes "abc". The boundary must be the first parameter; with another one before it
// the result is 0 and boundary is left empty.
int GetMultipartBoundary(const char* value, CStr& boundary)
{
    if (!value || strncasecmp(value, "multipart/form-data", 19) != 0)
        return 0;
    boundary.Set(0, "");
    const char* p = value + 19;
    // The test of *p is needed because strchr also finds the terminating null, which would carry p
    // past the end of the text.
    while (*p && strchr(" ;:,", *p))
        ++p;
    if (strncasecmp(p, "boundary=", 9) != 0)
        return 0;
    p += 9;
    // The value may run on into further header lines, so it is cut at the first line end.
    const char* end = strstr(p, "\r\n");
    int32_t length = end ? static_cast<int32_t>(end - p) : static_cast<int32_t>(strlen(p));
    boundary.Set(length, p);
    return length > 0;
}

CHTTPRequest::~CHTTPRequest()
{
    Clear();
}

void CHTTPRequest::Set(int isSecure, const char* client, int32_t bodyStart, CStr* rawRequest,
                       CHTTPSpoolFile** takenSpool)
{
    // Clear runs first because it deletes the previous spool file and uploads; after TakeBody it
    // would delete the new body.
    Clear();
    bodyPending = 0;
    secure = isSecure;
    clientAddress.Set(0, "");
    if (client)
        clientAddress.AppendSz(client);
    bodyOffset = bodyStart;
    raw = rawRequest;
    method.Set(0, "");
    minorVersion = 0;
    if (raw && raw->data) {
        // For "GET /a HTTP/1.1" the method is the text before the first blank, "GET", and the
        // minor version is the digit just before the line end, 1. A line that does not end in a
        // digit leaves the version at 0.
        const char* blank = static_cast<const char*>(memchr(raw->data, ' ', raw->length));
        if (blank)
            method.Set(static_cast<int32_t>(blank - raw->data), raw->data);
        const char* lineEnd = strstr(raw->data, "\r\n");
        if (lineEnd && lineEnd > raw->data && lineEnd[-1] >= '0' && lineEnd[-1] <= '9')
            minorVersion = lineEnd[-1] - '0';
    }
    TakeBody(takenSpool);
}

// Setting headersParsed keeps Headers from parsing raw over the block taken here.
void CHTTPRequest::SetHeaders(CHTTPHeaderBlock&& block)
{
    headers = std::move(block);
    headersParsed = true;
}

// Clearing bodyPending is what lets ParseForm work. A null takenSpool leaves the present spool
// alone; otherwise the old one is deleted with its file.
void CHTTPRequest::TakeBody(CHTTPSpoolFile** takenSpool)
{
    bodyPending = 0;
    if (takenSpool) {
        spool.reset(*takenSpool);
        *takenSpool = nullptr;
    }
}

void CHTTPRequest::DeleteFiles()
{
    // The spool's destructor removes its file, while an upload has no such destructor, so the
    // uploads' files are unlinked by hand. Form items already cut stay usable.
    spool.reset();
    for (const auto& upload : uploads)
        unlink(upload->path.data);
    uploads.clear();
}

// Leaves raw, method and bodyOffset as they are; Set overwrites them. Emptying url matters beyond
// tidiness, since ParseURL takes a non-empty url as a sign that its work is done.
void CHTTPRequest::Clear()
{
    headers = CHTTPHeaderBlock();
    headersParsed = false;
    queryItems = Items();
    formItems = Items();
    peerClosed = 0;
    url.Set(0, "");
    browser.reset();
    DeleteFiles();
    query.reset();
}

void CHTTPRequest::ParseURL()
{
    if (url.length > 0 || !raw || !raw->data)
        return;
    const char* text = raw->data;
    const char* blank = strchr(text, ' ');
    if (!blank)
        return;
    // Looks for the first slash or backslash after the method and gives up at the end of the line,
    // so header text is not taken for a URL.
    const char* start = blank;
    while (*start && *start != '/' && *start != '\\' && *start != '\r')
        ++start;
    if (*start != '/' && *start != '\\')
        return;
    const char* lineEnd = strstr(start, "\r\n");
    const char* end;
    if (lineEnd) {
        // Walks back to the last blank of the line, which drops " HTTP/1.1". With no blank after
        // the path, end meets start and url stays empty.
        end = lineEnd;
        while (end > start && *end != ' ')
            --end;
    } else {
        end = strrchr(start, ' ');
        if (!end)
            return;
    }
    url.Set(static_cast<int32_t>(end - start), start);
    // A '?' anywhere wins over an earlier '&': "/a&b?c=1" gives url "/a&b" and query "c=1". Only
    // without a '?' does the first '&' cut, so "/a&c=1" gives "/a" and "c=1".
    int32_t cut = -1;
    for (int32_t i = 0; i < url.length && cut < 0; ++i)
        if (url.data[i] == '?')
            cut = i;
    for (int32_t i = 0; i < url.length && cut < 0; ++i)
        if (url.data[i] == '&')
            cut = i;
    if (cut >= 0) {
        // The query is copied before url is shortened, since it is read from url's own text.
        query = std::make_unique<CStr>(url.length - cut - 1, url.data + cut + 1);
        url.Set(cut, url.data);
    }
}

// Works from url and query as they stand, so ParseURL must have run before; with an empty url the
// result is empty.
void CHTTPRequest::GetTarget(CStr& out) const
{
    out.Set(0, "");
    if (url.length > 0)
        out.Append(url.length, url.data);
    if (query && url.length > 0) {
        // ParseURL does not record which character it cut at, so the URL is found again in the
        // request text and the character after it is looked up. If it cannot be found, '?' is
        // used.
        const char* blank = raw && raw->data ? strchr(raw->data, ' ') : nullptr;
        const char* at = blank ? strstr(blank, url.data) : nullptr;
        out.AppendChar(at && at[url.length] == '&' ? '&' : '?');
        out.Append(query->length, query->data);
    }
}

// Empty pieces are dropped: "a=1&&b=2" gives two items. The decoded flags are rebuilt to the same
// length, because lookups use one index for both lists.
void CHTTPRequest::SplitItems(const std::string& text, char separator, Items& items)
{
    items.text.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            items.text.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    items.decoded.assign(items.text.size(), 0);
    items.parsed = true;
}

// The '=' must follow the name directly, so looking for "id" passes over "idx=1". The pointer
// returned belongs to the item and lasts until the list is rebuilt or cleared.
const char* CHTTPRequest::FindItem(Items& items, int nameLength, const char* name, int decode)
{
    for (size_t i = 0; i < items.text.size(); ++i) {
        std::string& item = items.text[i];
        if (!AsciiStartsWithNoCase(item, std::string_view(name, nameLength)) ||
            item.size() <= static_cast<size_t>(nameLength) || item[nameLength] != '=')
            continue;
        // The flag prevents a second decoding, which would change the value: "%2541" becomes "%41"
        // the first time and would become "A" the next. A later call without decode also gets the
        // decoded text.
        if (decode && !items.decoded[i]) {
            int32_t length = URLDecode(&item[nameLength + 1], 1);
            item.resize(nameLength + 1 + length);
            items.decoded[i] = 1;
        }
        return item.c_str() + nameLength + 1;
    }
    return nullptr;
}

void CHTTPRequest::ParseQuery()
{
    if (queryItems.parsed)
        return;
    ParseURL();
    if (query && query->length > 0)
        SplitItems(std::string(query->data, query->length), '&', queryItems);
    else
        queryItems.parsed = true;
}

std::string_view CHTTPRequest::GetBody() const
{
    if (!raw || !raw->data || bodyOffset < 0 || bodyOffset >= raw->length)
        return {};
    return std::string_view(raw->data + bodyOffset, static_cast<size_t>(raw->length - bodyOffset));
}

std::string CHTTPRequest::GetParamText(const char* name)
{
    const char* value = name ? GetParam(static_cast<int>(std::strlen(name)), name, 1) : nullptr;
    return value ? value : "";
}

const char* CHTTPRequest::GetParam(int nameLength, const char* name, int decode)
{
    ParseQuery();
    return FindItem(queryItems, nameLength, name, decode);
}

int CHTTPRequest::GetQueryParamCount()
{
    ParseQuery();
    return static_cast<int>(queryItems.text.size());
}

// Gives the whole item, name included, decoded only if an earlier lookup decoded it.
const char* CHTTPRequest::GetQueryParamText(int index)
{
    ParseQuery();
    if (index < 0 || index >= static_cast<int>(queryItems.text.size()))
        return nullptr;
    return queryItems.text[index].c_str();
}

const CHTTPHeaderBlock& CHTTPRequest::Headers()
{
    if (!headersParsed) {
        // Set even when there is no text, so the header block then stays empty until Clear or
        // SetHeaders.
        headersParsed = true;
        if (raw && raw->data) {
            // Parsing ends where the body starts, which keeps body lines from being read as
            // headers; an offset outside the text means all of it is parsed.
            int32_t limit = bodyOffset > 0 && bodyOffset <= raw->length ? bodyOffset : raw->length;
            headers.Parse(raw->data, limit);
        }
    }
    return headers;
}

bool CHTTPRequest::AsksKeepAlive()
{
    // This call also makes sure the headers are parsed, which the direct use of the member below
    // relies on.
    if (Headers().HasToken("Connection", "close"))
        return false;
    return minorVersion >= 1 || headers.HasToken("Connection", "keep-alive");
}

const char* CHTTPRequest::GetHeader(int nameLength, const char* name)
{
    std::string_view wanted(name, nameLength);
    const char* value = Headers().Get(wanted);
    if (value)
        return value;
    // With the name "GET" and the start line "GET /a HTTP/1.1" the result points at "/a HTTP/1.1".
    std::string_view line = headers.StartLine();
    if (line.size() < wanted.size() || strncasecmp(line.data(), name, nameLength) != 0)
        return nullptr;
    const char* p = line.data() + nameLength;
    while (*p == ' ' || *p == ':')
        ++p;
    return p;
}

CClientInfo* CHTTPRequest::GetBrowser()
{
    // Parsed once and kept; the pointer returned is valid until Clear.
    if (!browser) {
        browser = std::make_unique<CClientInfo>();
        browser->Parse(GetHeader(11, "User-Agent:"));
    }
    return browser.get();
}

void CHTTPRequest::ParseForm()
{
    // Returning while the body is pending does not mark the form as parsed, so a call after
    // TakeBody still reads it.
    if (formItems.parsed || bodyPending)
        return;
    if (spool) {
        ParseMultipart();
        return;
    }
    if (!raw || !raw->data || bodyOffset >= raw->length)
        return;
    std::string text(raw->data + bodyOffset, raw->length - bodyOffset);
    // Line ends after the body would otherwise become part of the last value.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    if (text.empty())
        return;
    SplitItems(text, '&', formItems);
}

int CHTTPRequest::GetFormFieldCount()
{
    ParseForm();
    return static_cast<int>(formItems.text.size());
}

const char* CHTTPRequest::GetFormFieldAt(int index)
{
    ParseForm();
    if (index < 0 || index >= static_cast<int>(formItems.text.size()))
        return nullptr;
    return formItems.text[index].c_str();
}

const char* CHTTPRequest::GetFormField(int nameLength, const char* name, int decode)
{
    ParseForm();
    return FindItem(formItems, nameLength, name, decode);
}

// An image button submits its click position as name.x and name.y instead of name=value, so these
// count as the field too.
int CHTTPRequest::HasFormField(int nameLength, const char* name)
{
    ParseForm();
    for (const std::string& item : formItems.text) {
        if (!AsciiStartsWithNoCase(item, std::string_view(name, nameLength)))
            continue;
        const char* rest = item.c_str() + nameLength;
        if (*rest == '=' || strncmp(rest, ".x", 2) == 0 || strncmp(rest, ".y", 2) == 0)
            return 1;
    }
    return 0;
}

// Matches by prefix alone and returns what follows: "del_" on the item "del_12=1" gives "12=1".
const char* CHTTPRequest::GetFormItem(int nameLength, const char* name)
{
    ParseForm();
    for (const std::string& item : formItems.text)
        if (AsciiStartsWithNoCase(item, std::string_view(name, nameLength)))
            return item.c_str() + nameLength;
    return nullptr;
}

std::vector<std::string> CHTTPRequest::GetFormValues(int nameLength, const char* name)
{
    ParseForm();
    std::vector<std::string> values;
    for (size_t i = 0; i < formItems.text.size(); ++i) {
        std::string& item = formItems.text[i];
        // An item no longer than the name is skipped, which keeps the index nameLength + 1 used
        // below inside the string or at its terminator.
        if (!AsciiStartsWithNoCase(item, std::string_view(name, nameLength)) ||
            item.size() <= static_cast<size_t>(nameLength))
            continue;
        if (!formItems.decoded[i]) {
            int32_t length = URLDecode(&item[nameLength + 1], 1);
            item.resize(nameLength + 1 + length);
            formItems.decoded[i] = 1;
        }
        values.push_back(item.substr(nameLength + 1));
    }
    return values;
}

void CHTTPRequest::ParseMultipart()
{
    // Set first because the spool is gone at the end: without the flag the next ParseForm would go
    // on to the text in raw.
    formItems.parsed = true;
    const char* type = GetHeader(13, "Content-type:");
    // The reader opens the file by its path, so bytes still buffered in the stream must be flushed
    // to disk first.
    bool readable = type && *type && GetMultipartBoundary(type, boundary) && spool->file && fflush(spool->file) == 0;
    if (readable) {
        CFormCollector collector(uploadFolder.data, maxParts);
        CMultipartReader reader(std::string_view(boundary.data, static_cast<size_t>(boundary.length)), false,
                                collector);
        reader.ReadFile(spool->path.data);
        // A part still open when reading stopped is discarded here; only finished uploads move to
        // the request.
        collector.DropFile();
        for (auto& upload : collector.uploads)
            uploads.push_back(std::move(upload));
        SplitItems(collector.form, '&', formItems);
    }
    spool.reset();
}

// Counts stored files only; plain fields of a multipart body are form items.
int CHTTPRequest::GetPartCount()
{
    ParseForm();
    return static_cast<int>(uploads.size());
}

CHTTPUpload* CHTTPRequest::GetPart(int index)
{
    ParseForm();
    if (index < 0 || index >= static_cast<int>(uploads.size()))
        return nullptr;
    return uploads[index].get();
}

CHTTPUpload* CHTTPRequest::FindUpload(const char* fieldName)
{
    ParseForm();
    for (const auto& upload : uploads)
        if (strcasecmp(upload->fieldName.data, fieldName) == 0)
            return upload.get();
    return nullptr;
}

namespace {

// Request items whose values a log never shows: passwords, the auto-login
// value, and the session and form tokens that would let a log's reader act
// as the user.
struct HiddenLogItem {
    std::string_view prefix;
    const char* shownAs;
};
// The comparison is case-sensitive, hence both "p=" and "P=". Entries without '=' also cover
// longer names that begin with them.
constexpr HiddenLogItem kHiddenLogItems[] = {
    {"TWK_PASS", "<password>"},  {"TWK_AUTOLOGIN", "<password>"}, {"setusrpassword", "<password>"},
    {"p=", "<password>"},        {"P=", "<password>"},            {"secureid=", "<session>"},
    {"formtoken=", "<session>"},
};

}  // namespace

// Appends to out without emptying it. An item such as "secureid=abc" is written as
// "secureid=<session>". While the body is pending nothing follows "POST ", and a multipart body
// not read so far is read here.
void CHTTPRequest::GetLogText(CStr& out)
{
    auto append = [&out](const std::vector<std::string>& items, const char* separator) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out.AppendSz(separator);
            const std::string& item = items[i];
            const auto hidden = std::find_if(std::begin(kHiddenLogItems), std::end(kHiddenLogItems),
                                             [&item](const HiddenLogItem& h) { return item.starts_with(h.prefix); });
            if (hidden != std::end(kHiddenLogItems)) {
                // The name stays; an item without "=" cannot tell its name
                // from a value, so all of it is hidden.
                const size_t equals = item.find('=');
                if (equals != std::string::npos)
                    out.Append(static_cast<int32_t>(equals + 1), item.data());
                out.AppendSz(hidden->shownAs);
            } else
                out.Append(static_cast<int32_t>(item.size()), item.data());
        }
    };
    ParseQuery();
    out.AppendSz("GET ");
    append(queryItems.text, "&");
    ParseForm();
    out.AppendSz("POST ");
    append(formItems.text, ",");
}
