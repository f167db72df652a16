// Writing and reading the store's status answer.
#include "net/archiveproto/archive_status.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "net/archiveproto/archive_add_list.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes the store's status answer and reads it back on the client's side. The counts and the
// state are picked out of the opening tag and the text after it by plain searching, so they can be
// read even when the body is not well-formed XML; only the list of refused files goes through the
// XML parser. Both directions share kRefusalNames for the reasons, and the text from
// ArchiveStoreStateText must keep beginning with kRefusingText for the reader to recognize it.
constexpr std::string_view kRefusingText = "Refusing";

struct RefusalName {
    ArchiveRefusal reason;
    const char* name;
};
// Used for writing and for reading. A reason without a row here is written as "notallowed" and so
// reaches the client as kNotAllowed; a new enumerator needs its row.
constexpr RefusalName kRefusalNames[] = {
    {ArchiveRefusal::kTooLarge, "toolarge"},
    {ArchiveRefusal::kNotAllowed, "notallowed"},
    {ArchiveRefusal::kChanged, "changed"},
    {ArchiveRefusal::kNotMessageFile, "notmessagefile"},
};

// The value of name="..." inside tag; empty when missing, found tells
// whether it was there.
std::string_view StatusAttribute(std::string_view tag, std::string_view name, bool* found = nullptr)
{
    size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        // White space must stand before the name, so that it does not match the tail of a longer
        // one: "file" is not found inside "maxfile". A hit that fails is skipped and the search
        // goes on behind it.
        bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' || tag[at - 1] == '\r');
        size_t value = at + name.size();
        if (starts && tag.substr(value, 2) == "=\"") {
            size_t end = tag.find('"', value + 2);
            // Without a closing quote the attribute counts as missing and found stays as the
            // caller set it.
            if (end == std::string_view::npos)
                return {};
            if (found)
                *found = true;
            return tag.substr(value + 2, end - value - 2);
        }
        at = value;
    }
    return {};
}

// The <refused> children of the response element, when the body parses.
void ReadRefusedFiles(std::string_view body, std::vector<ArchiveRefusedFile>& files)
{
    // Spares building a document for an answer that lists no refused files.
    if (body.find("<refused") == std::string_view::npos)
        return;
    CXMLDocument document(1);
    document.keepEmptyAttributes = 1;
    if (document.Parse(static_cast<int32_t>(body.size()), body.data(), nullptr) != kXMLParsed || !document.root)
        return;
    CXMLElement* response = document.root->name && strcmp(document.root->name, "response") == 0
                                ? document.root
                                : document.root->FindChild("response", kXMLFirstChild, kXMLSubtree);
    for (CXMLElement* item = response ? response->child : nullptr; item; item = item->next) {
        const char* file = item->name && strcmp(item->name, "refused") == 0 ? item->GetAttribute("file") : nullptr;
        if (!file || !*file)
            continue;
        const ArchiveAddPath path = DecodeArchivePath(file);
        // An entry whose path does not decode is dropped, so the list can be shorter than the
        // answer's refused count.
        if (!path.valid)
            continue;
        ArchiveRefusedFile& entry = files.emplace_back();
        entry.file = path.path;
        const char* reason = item->GetAttribute("reason");
        // With a missing or unknown reason no row matches and the entry keeps its default,
        // kNotAllowed.
        for (const RefusalName& known : kRefusalNames)
            if (reason && strcmp(reason, known.name) == 0)
                entry.reason = known.reason;
    }
}

}  // namespace

const char* ArchiveRefusalName(ArchiveRefusal reason)
{
    for (const RefusalName& known : kRefusalNames)
        if (known.reason == reason)
            return known.name;
    return "notallowed";
}

const char* ArchiveStoreStateText(const ArchiveStoreStatus& status)
{
    // Tested first: a store that is still opening says "Initializing" even when it is below its
    // reserve, and the client then reads belowReserve as false.
    if (!status.ready)
        return "Initializing";
    return status.belowReserve ? "Refusing: free disk space below the reserve" : "Ready";
}

std::string FormatArchiveStoreStatus(const ArchiveStoreStatus& status)
{
    char text[384];
    // Only the numbers and the state text go through the fixed buffer; the refused files have no
    // such bound and are appended to the string afterwards. The two KiB values keep one decimal,
    // so 1234.56 is sent as 1234.6.
    snprintf(text, sizeof text,
             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<response queue=\"%" PRId64
             "\" diskspace=\"%.1f\" taken=\"%" PRId64 "\" refused=\"%" PRId64 "\" diskreserve=\"%.1f\" maxfile=\"%" PRId64
             "\">%s",
             status.queue, status.diskKiB, status.taken, status.refused, status.reserveKiB, status.maxFile,
             ArchiveStoreStateText(status));
    std::string answer = text;
    for (const ArchiveRefusedFile& entry : status.refusedFiles) {
        // The encoded path consists of letters, digits, '/', '.', '_', '-' and '%', none of which
        // needs escaping inside an XML attribute.
        answer += "<refused file=\"" + EncodeArchivePath(entry.file) + "\" reason=\"";
        answer += ArchiveRefusalName(entry.reason);
        answer += "\"/>";
    }
    answer += "</response>";
    return answer;
}

bool ParseArchiveStoreStatus(std::string_view body, ArchiveStoreStatus& status)
{
    // Reset before the first test, so a false result leaves default values and nothing from an
    // earlier answer.
    status = ArchiveStoreStatus();
    size_t open = body.find("<response");
    if (open == std::string_view::npos)
        return false;
    size_t close = body.find('>', open);
    if (close == std::string_view::npos)
        return false;
    std::string_view tag = body.substr(open, close - open);
    // This is the rest of the body, with refused entries and closing tag, which is why only its
    // beginning is compared below.
    std::string_view state = body.substr(close + 1);
    status.hasState = !state.empty();
    // Any text that does not begin with "Initializing" counts as ready, "Refusing" included: a
    // store short of space reads as both ready and belowReserve.
    status.ready = state.substr(0, 12) != "Initializing";
    status.belowReserve = state.substr(0, kRefusingText.size()) == kRefusingText;
    // The copy gives atoll the terminating zero that a view into the body lacks. A missing
    // attribute and queue="0" both give 0; hasQueue tells them apart.
    status.queue = std::atoll(std::string(StatusAttribute(tag, "queue", &status.hasQueue)).c_str());
    status.diskKiB = std::atof(std::string(StatusAttribute(tag, "diskspace", &status.hasDiskSpace)).c_str());
    status.reserveKiB = std::atof(std::string(StatusAttribute(tag, "diskreserve")).c_str());
    status.maxFile = std::atoll(std::string(StatusAttribute(tag, "maxfile")).c_str());
    status.taken = std::atoll(std::string(StatusAttribute(tag, "taken")).c_str());
    status.refused = std::atoll(std::string(StatusAttribute(tag, "refused")).c_str());
    ReadRefusedFiles(body, status.refusedFiles);
    return true;
}
