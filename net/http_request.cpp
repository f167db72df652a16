#include "net/http_request.h"

#include "foundation/files/temp_file.h"
#include "foundation/codecs/url_escape.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

bool StartsNoCase(const std::string& item, int nameLength, const char* name)
{
    return item.size() >= static_cast<size_t>(nameLength) &&
           strncasecmp(item.c_str(), name, nameLength) == 0;
}

std::string Encoded(const char* data, size_t length)
{
    char* encoded = URLEncode(static_cast<int32_t>(length), data);
    std::string out = encoded ? encoded : "";
    free(encoded);
    return out;
}

// The value of a parameter (name=) in a part's Content-Disposition line:
// quoted up to the next quote, else up to a blank or ';'.
bool DispositionParam(const std::string& line, const char* name, std::string& value)
{
    size_t nameLength = strlen(name);
    for (size_t at = 0; at + nameLength <= line.size(); ++at) {
        if (strncasecmp(line.c_str() + at, name, nameLength) != 0)
            continue;
        if (at > 0 && line[at - 1] != ' ' && line[at - 1] != ';')
            continue;
        size_t start = at + nameLength;
        size_t end;
        if (start < line.size() && line[start] == '"') {
            ++start;
            end = line.find('"', start);
        } else {
            end = line.find_first_of(" ;\r\n\t", start);
        }
        if (end == std::string::npos)
            end = line.size();
        value.assign(line, start, end - start);
        return true;
    }
    return false;
}

// The value of the part header name ("Content-Disposition:"), or empty.
std::string PartHeader(const std::string& block, const char* name)
{
    size_t nameLength = strlen(name);
    size_t lineStart = 0;
    while (lineStart < block.size()) {
        size_t lineEnd = block.find("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = block.size();
        if (lineEnd - lineStart >= nameLength &&
            strncasecmp(block.c_str() + lineStart, name, nameLength) == 0) {
            size_t start = lineStart + nameLength;
            while (start < lineEnd && block[start] == ' ')
                ++start;
            return block.substr(start, lineEnd - start);
        }
        lineStart = lineEnd + 2;
    }
    return std::string();
}

// The next "\r\n--boundary" at or after from that is a delimiter line:
// followed by "--", or by blanks and CR LF; npos when none.
size_t NextDelimiter(const std::string& body, const std::string& delimiter, size_t from)
{
    const std::string mark = "\r\n" + delimiter;
    for (size_t at = body.find(mark, from); at != std::string::npos; at = body.find(mark, at + 1)) {
        size_t after = at + mark.size();
        if (body.compare(after, 2, "--") == 0)
            return at;
        while (after < body.size() && (body[after] == ' ' || body[after] == '\t'))
            ++after;
        if (body.compare(after, 2, "\r\n") == 0)
            return at;
    }
    return std::string::npos;
}

bool ReadWholeFile(const char* path, std::string& out)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
        out.append(block, got);
    fclose(file);
    return true;
}

}  // namespace

CHTTPSpoolFile::~CHTTPSpoolFile()
{
    Delete();
}

int CHTTPSpoolFile::Create(const char* folder)
{
    int fd = CreateTempFile(folder, &path);
    if (fd < 0)
        return -1;
    file = fdopen(fd, "w+b");
    if (!file) {
        close(fd);
        unlink(path.data);
        return -1;
    }
    return 0;
}

int CHTTPSpoolFile::Write(int32_t length, const char* data)
{
    if (!file || length <= 0)
        return 0;
    return fwrite(data, 1, length, file) == static_cast<size_t>(length) ? 0 : -1;
}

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

int GetMultipartBoundary(const char* value, CStr& boundary)
{
    if (!value || strncasecmp(value, "multipart/form-data", 19) != 0)
        return 0;
    boundary.Set(0, "");
    const char* p = value + 19;
    while (*p && strchr(" ;:,", *p))
        ++p;
    if (strncasecmp(p, "boundary=", 9) != 0)
        return 0;
    p += 9;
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
        const char* blank = static_cast<const char*>(memchr(raw->data, ' ', raw->length));
        if (blank)
            method.Set(static_cast<int32_t>(blank - raw->data), raw->data);
        const char* lineEnd = strstr(raw->data, "\r\n");
        if (lineEnd && lineEnd > raw->data && lineEnd[-1] >= '0' && lineEnd[-1] <= '9')
            minorVersion = lineEnd[-1] - '0';
    }
    TakeBody(takenSpool);
}

void CHTTPRequest::SetHeaders(CHTTPHeaderBlock&& block)
{
    headers = std::move(block);
    headersParsed = true;
}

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
    spool.reset();
    for (const auto& upload : uploads)
        unlink(upload->path.data);
    uploads.clear();
}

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
    const char* start = blank;
    while (*start && *start != '/' && *start != '\\' && *start != '\r')
        ++start;
    if (*start != '/' && *start != '\\')
        return;
    const char* lineEnd = strstr(start, "\r\n");
    const char* end;
    if (lineEnd) {
        end = lineEnd;
        while (end > start && *end != ' ')
            --end;
    } else {
        end = strrchr(start, ' ');
        if (!end)
            return;
    }
    url.Set(static_cast<int32_t>(end - start), start);
    int32_t cut = -1;
    for (int32_t i = 0; i < url.length && cut < 0; ++i)
        if (url.data[i] == '?')
            cut = i;
    for (int32_t i = 0; i < url.length && cut < 0; ++i)
        if (url.data[i] == '&')
            cut = i;
    if (cut >= 0) {
        query = std::make_unique<CStr>(url.length - cut - 1, url.data + cut + 1);
        url.Set(cut, url.data);
    }
}

void CHTTPRequest::GetTarget(CStr& out) const
{
    out.Set(0, "");
    if (url.length > 0)
        out.Append(url.length, url.data);
    if (query && url.length > 0) {
        const char* blank = raw && raw->data ? strchr(raw->data, ' ') : nullptr;
        const char* at = blank ? strstr(blank, url.data) : nullptr;
        out.AppendChar(at && at[url.length] == '&' ? '&' : '?');
        out.Append(query->length, query->data);
    }
}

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

const char* CHTTPRequest::FindItem(Items& items, int nameLength, const char* name, int decode)
{
    for (size_t i = 0; i < items.text.size(); ++i) {
        std::string& item = items.text[i];
        if (!StartsNoCase(item, nameLength, name) || item.size() <= static_cast<size_t>(nameLength) ||
            item[nameLength] != '=')
            continue;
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
        headersParsed = true;
        if (raw && raw->data) {
            int32_t limit = bodyOffset > 0 && bodyOffset <= raw->length ? bodyOffset : raw->length;
            headers.Parse(raw->data, limit);
        }
    }
    return headers;
}

const char* CHTTPRequest::GetHeader(int nameLength, const char* name)
{
    std::string_view wanted(name, nameLength);
    const char* value = Headers().Get(wanted);
    if (value)
        return value;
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
    if (!browser) {
        browser = std::make_unique<CClientInfo>();
        browser->Parse(GetHeader(11, "User-Agent:"));
    }
    return browser.get();
}

void CHTTPRequest::ParseForm()
{
    if (formItems.parsed || bodyPending)
        return;
    if (spool) {
        ParseMultipart();
        return;
    }
    if (!raw || !raw->data || bodyOffset >= raw->length)
        return;
    std::string text(raw->data + bodyOffset, raw->length - bodyOffset);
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

int CHTTPRequest::HasFormField(int nameLength, const char* name)
{
    ParseForm();
    for (const std::string& item : formItems.text) {
        if (!StartsNoCase(item, nameLength, name))
            continue;
        const char* rest = item.c_str() + nameLength;
        if (*rest == '=' || strncmp(rest, ".x", 2) == 0 || strncmp(rest, ".y", 2) == 0)
            return 1;
    }
    return 0;
}

const char* CHTTPRequest::GetFormItem(int nameLength, const char* name)
{
    ParseForm();
    for (const std::string& item : formItems.text)
        if (StartsNoCase(item, nameLength, name))
            return item.c_str() + nameLength;
    return nullptr;
}

std::vector<std::string> CHTTPRequest::GetFormValues(int nameLength, const char* name)
{
    ParseForm();
    std::vector<std::string> values;
    for (size_t i = 0; i < formItems.text.size(); ++i) {
        std::string& item = formItems.text[i];
        if (!StartsNoCase(item, nameLength, name) || item.size() <= static_cast<size_t>(nameLength))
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
    formItems.parsed = true;
    const char* type = GetHeader(13, "Content-type:");
    std::string body;
    bool readable = type && *type && GetMultipartBoundary(type, boundary) && spool->file &&
                    fflush(spool->file) == 0 && ReadWholeFile(spool->path.data, body);
    spool.reset();
    if (!readable)
        return;

    const std::string delimiter = "--" + std::string(boundary.data, boundary.length);
    std::string form;
    size_t at = body.find(delimiter);
    for (int32_t parts = 0; at != std::string::npos && parts < maxParts; ++parts) {
        size_t afterDelimiter = at + delimiter.size();
        if (body.compare(afterDelimiter, 2, "--") == 0)
            break;
        size_t headerStart = body.find("\r\n", afterDelimiter);
        if (headerStart == std::string::npos)
            break;
        headerStart += 2;
        size_t headerEnd = body.find("\r\n\r\n", headerStart);
        if (headerEnd == std::string::npos)
            break;
        size_t dataStart = headerEnd + 4;
        size_t next = NextDelimiter(body, delimiter, dataStart);
        size_t dataEnd = next == std::string::npos ? body.size() : next;
        at = next == std::string::npos ? std::string::npos : next + 2;

        std::string block = body.substr(headerStart, headerEnd + 2 - headerStart);
        std::string disposition = PartHeader(block, "Content-Disposition:");
        std::string name, fileName;
        if (strncasecmp(disposition.c_str(), "form-data", 9) != 0 ||
            !DispositionParam(disposition, "name=", name) || name.empty())
            continue;
        bool isFile = DispositionParam(disposition, "filename=", fileName);
        form += '&';
        form += name;
        form += '=';
        if (!isFile || fileName.empty()) {
            form += Encoded(body.data() + dataStart, dataEnd - dataStart);
            continue;
        }
        form += Encoded(fileName.data(), fileName.size());
        auto upload = std::make_unique<CHTTPUpload>();
        int fd = CreateTempFile(uploadFolder.data, &upload->path);
        if (fd < 0)
            continue;
        const char* data = body.data() + dataStart;
        size_t left = dataEnd - dataStart;
        while (left > 0) {
            ssize_t written = write(fd, data, left);
            if (written <= 0)
                break;
            data += written;
            left -= static_cast<size_t>(written);
        }
        close(fd);
        upload->fileName.AppendSz(fileName.c_str());
        upload->fieldName.AppendSz(name.c_str());
        std::string contentType = PartHeader(block, "Content-Type:");
        upload->contentType.AppendSz(contentType.c_str());
        uploads.push_back(std::move(upload));
    }
    SplitItems(form, '&', formItems);
}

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

void CHTTPRequest::GetLogText(CStr& out)
{
    auto append = [&out](const std::vector<std::string>& items, const char* separator) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out.AppendSz(separator);
            const std::string& item = items[i];
            if (item.compare(0, 8, "TWK_PASS") == 0 || item.compare(0, 14, "setusrpassword") == 0 ||
                item.compare(0, 2, "p=") == 0 || item.compare(0, 2, "P=") == 0)
                out.AppendSz("<password>");
            else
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
