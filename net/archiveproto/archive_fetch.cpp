// The emlget answer, written by the store and read by its clients.
#include "net/archiveproto/archive_fetch.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/text/string_trim.h"
#include "net/archiveproto/archive_proto.h"
#include "net/net_result.h"

#include <cstring>
#include <strings.h>

namespace {

// Writes the opening of a fetch answer and takes a whole answer apart again. ParseArchiveFetch
// cuts the raw message out of the body first and gives the XML parser only what stands around it,
// since message bytes may hold anything. To find the message's end it reads the `bytes` count from
// the text before the section, then checks that count against the body. Sender and recipients come
// from the attributes of the remaining XML.
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// The first `result` element at any depth, the root included.
CXMLElement* FindResult(CXMLDocument& document)
{
    if (!document.root)
        return nullptr;
    if (document.root->name && strcmp(document.root->name, "result") == 0)
        return document.root;
    return document.root->FindChild("result", kXMLFirstChild, kXMLSubtree);
}

// The `bytes` count of the result element that opens the section, read from
// the text before it (an unfinished document whose elements up to the
// section's start are kept); -1 when there is none.
int64_t DeclaredBytes(std::string_view head)
{
    CXMLDocument document(1);
    document.Parse(static_cast<int32_t>(head.size()), head.data(), nullptr);
    CXMLElement* result = FindResult(document);
    const char* text = result ? result->GetAttribute("bytes") : nullptr;
    int64_t bytes = 0;
    // A count with a sign or another character that is no digit is refused and reads as absent.
    return text && ParseArchiveRef(text, bytes) ? bytes : kNetNotFound;
}

// Compares each item with all recipients gathered so far, also by earlier calls, and keeps the
// first spelling: "Ann, ANN,, bob" adds Ann and bob.
void AddRecipients(const char* list, std::vector<std::string>& recipients)
{
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        const std::string_view item = TrimmedView(rest.substr(0, comma), kTrimSpaceTab);
        // Advances before the test for an empty item; otherwise ",," would loop forever.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty())
            continue;
        bool seen = false;
        for (const std::string& known : recipients)
            seen = seen || (known.size() == item.size() && strncasecmp(known.data(), item.data(), item.size()) == 0);
        if (!seen)
            recipients.emplace_back(item);
    }
}

}  // namespace

// The message is not escaped, so bytes must be the exact number of bytes sent after this head; the
// reader relies on it when the message itself holds "]]>".
std::string FormatArchiveFetchHead(const ArchiveFetchHead& head, size_t bytes)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<response><result";
    AppendXmlAttribute(out, "ref", std::to_string(head.ref));
    AppendXmlAttribute(out, "from", head.from);
    AppendXmlAttribute(out, "rcpt", head.recipients);
    AppendXmlAttribute(out, "date", std::to_string(head.date));
    AppendXmlAttribute(out, "size", std::to_string(head.size));
    AppendXmlAttribute(out, "bytes", std::to_string(bytes));
    out += '>';
    out += kCdataOpen;
    return out;
}

bool ParseArchiveFetch(std::string_view body, ArchiveFetchAnswer& answer)
{
    answer = ArchiveFetchAnswer();
    std::string xml;
    size_t open = body.find(kCdataOpen);
    if (open == std::string_view::npos) {
        answer.message = body;
        xml.assign(body);
    } else {
        const size_t start = open + kCdataOpen.size();
        const std::string_view head = body.substr(0, open);
        size_t end = body.size();
        size_t after = body.size();
        const int64_t declared = DeclaredBytes(head);
        answer.bytes = declared;
        const size_t last = body.rfind(kCdataClose);
        // The sign is tested before the cast and the count against what is left of the body, so
        // substr never starts past the end. A message "a]]>b" with a count of 5 ends at start + 5,
        // not at the "]]>" one byte in.
        if (declared >= 0 && static_cast<uint64_t>(declared) <= body.size() - start &&
            body.substr(start + static_cast<size_t>(declared), kCdataClose.size()) == kCdataClose) {
            end = start + static_cast<size_t>(declared);
            after = end + kCdataClose.size();
        } else if (last != std::string_view::npos && last >= start) {
            end = last;
            after = last + kCdataClose.size();
        } else if (size_t close = body.find("</result", start); close != std::string_view::npos) {
            end = close;
            after = close;
        }
        // A view, not a copy: body must outlive the answer. It is set before the XML is parsed, so
        // message and bytes are filled in even when the result is false.
        answer.message = body.substr(start, end - start);
        xml.assign(head);
        xml.append(body.substr(after));
    }
    CXMLDocument document(1);
    if (document.Parse(static_cast<int32_t>(xml.size()), xml.data(), nullptr) != kXMLParsed)
        return false;
    CXMLElement* result = FindResult(document);
    if (!result)
        return false;
    const char* from = result->GetAttribute("from");
    answer.from = from ? from : "";
    // The four lists share one vector, so a recipient named in both `to` and `rcpt` appears once,
    // at its first place.
    for (const char* name : {"to", "cc", "bcc", "rcpt"})
        AddRecipients(result->GetAttribute(name), answer.recipients);
    return true;
}
