// The e-mail's meta values and per-recipient routes.
#include "message/email_meta_values.h"

#include "foundation/text/ascii_case.h"
#include "message/mime_result.h"

#include <cstdlib>
#include <cstring>

int32_t CEmailMetaValues::IndexOf(const char* name) const
{
    if (!name)
        return kMimeNotFound;
    for (size_t i = 0; i < values_.size(); ++i)
        if (AsciiCompareNoCase(values_[i].name.c_str(), name) == 0)
            return static_cast<int32_t>(i);
    return kMimeNotFound;
}

void CEmailMetaValues::Set(const char* name, const char* value)
{
    if (!name || !*name)
        return;
    // A null value keeps the name but makes Get return null, as for an unknown name; an empty
    // string stays an empty string.
    std::optional<std::string> stored;
    if (value)
        stored = value;
    // A known name keeps its place and first spelling, so no two entries differ only in case.
    if (const int32_t index = IndexOf(name); index >= 0)
        values_[index].value = std::move(stored);
    else
        values_.push_back(MetaValue{name, std::move(stored)});
}

// The pointer leads into the stored string; use or copy it before the next Set, which may replace
// the string or move the entries.
const char* CEmailMetaValues::Get(const char* name) const
{
    const int32_t index = IndexOf(name);
    return index >= 0 && values_[index].value ? values_[index].value->c_str() : nullptr;
}

void CEmailMetaValues::LoadRecipientRoutes()
{
    // The list's existence marks the text as parsed, even when it held no routes.
    if (routes_)
        return;
    routes_ = std::make_unique<std::vector<std::string>>();
    const char* text = Get("rcptroutes");
    while (text && *text) {
        const char* comma = std::strchr(text, ',');
        const size_t length = comma ? static_cast<size_t>(comma - text) : std::strlen(text);
        // Empty pieces are skipped, so "a:h:25,,b:h:26" gives two routes.
        if (length)
            routes_->emplace_back(text, length);
        text = comma ? comma + 1 : nullptr;
    }
}

void CEmailMetaValues::AddRecipientRoute(const char* recipient, const char* host, int32_t port)
{
    // Stored routes are loaded first so the new one joins them. The meta value changes only with
    // SaveRecipientRoutes.
    LoadRecipientRoutes();
    routes_->push_back(std::string(recipient ? recipient : "") + ":" + (host ? host : "") + ":" +
                       std::to_string(port));
}

void CEmailMetaValues::SaveRecipientRoutes()
{
    LoadRecipientRoutes();
    std::string joined;
    for (const std::string& route : *routes_) {
        if (!joined.empty())
            joined += ',';
        joined += route;
    }
    Set("rcptroutes", joined.c_str());
}

// The search runs to the end, so the last matching route with a host wins. Without one, host and
// port stay untouched.
bool CEmailMetaValues::GetRecipientRoute(const char* recipient, CStr& host, int32_t* port)
{
    LoadRecipientRoutes();
    if (!recipient)
        return false;
    bool found = false;
    for (const std::string& route : *routes_) {
        const size_t colon = route.find(':');
        if (colon == std::string::npos || AsciiCompareNoCase(route.substr(0, colon).c_str(), recipient) != 0)
            continue;
        // In "a@x:mx:2525" the colons at 3 and 6 enclose "mx" and the port is 2525; "a@x:mx" has
        // no second colon and gets port 25.
        const size_t next = route.find(':', colon + 1);
        const std::string name = route.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        if (name.empty())
            continue;
        host.Set(static_cast<int32_t>(name.size()), name.data());
        if (port)
            *port = next == std::string::npos ? 25 : std::atoi(route.c_str() + next + 1);
        found = true;
    }
    return found;
}
