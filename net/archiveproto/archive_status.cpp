// Writing and reading the store's status answer.
#include "net/archiveproto/archive_status.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

std::string FormatArchiveStoreStatus(const ArchiveStoreStatus& status)
{
    char text[256];
    snprintf(text, sizeof text,
             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<response queue=\"%" PRId64
             "\" diskspace=\"%.1f\" taken=\"%" PRId64 "\" refused=\"%" PRId64 "\">%s</response>",
             status.queue, status.diskKiB, status.taken, status.refused, status.ready ? "Ready" : "Initializing");
    return text;
}

namespace {

// The value of name="..." inside tag; empty when missing, found tells
// whether it was there.
std::string_view StatusAttribute(std::string_view tag, std::string_view name, bool* found = nullptr)
{
    size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' || tag[at - 1] == '\r');
        size_t value = at + name.size();
        if (starts && tag.substr(value, 2) == "=\"") {
            size_t end = tag.find('"', value + 2);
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

}  // namespace

bool ParseArchiveStoreStatus(std::string_view body, ArchiveStoreStatus& status)
{
    status = ArchiveStoreStatus();
    size_t open = body.find("<response");
    if (open == std::string_view::npos)
        return false;
    size_t close = body.find('>', open);
    if (close == std::string_view::npos)
        return false;
    std::string_view tag = body.substr(open, close - open);
    std::string_view state = body.substr(close + 1);
    status.hasState = !state.empty();
    status.ready = state.substr(0, 12) != "Initializing";
    status.queue = std::atoll(std::string(StatusAttribute(tag, "queue", &status.hasQueue)).c_str());
    status.diskKiB = std::atof(std::string(StatusAttribute(tag, "diskspace", &status.hasDiskSpace)).c_str());
    status.taken = std::atoll(std::string(StatusAttribute(tag, "taken")).c_str());
    status.refused = std::atoll(std::string(StatusAttribute(tag, "refused")).c_str());
    return true;
}
