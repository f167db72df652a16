#include "net/dns_mx_hosts.h"

#include "foundation/text/string_trim.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

int MXTextToHosts(const char* text, std::vector<std::string>& hosts)
{
    hosts.clear();
    std::vector<std::pair<long, std::string>> items;
    int count = 0;
    std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        const std::string item(TrimmedView(
            std::string_view(all).substr(start, comma == std::string::npos ? std::string::npos : comma - start), "."));
        // Moving past the end stops the loop after the last item, which has no comma behind it.
        start = comma == std::string::npos ? all.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        ++count;
        if (item.find(":127.") != std::string::npos || item.find(":0.0.0.0") != std::string::npos)
            continue;
        size_t colon = item.find(':');
        // strtol stops at the colon: "10:mx.example.org" gives 10 and "mx.example.org", while an
        // item without a colon is kept whole.
        long preference = std::strtol(item.c_str(), nullptr, 10);
        items.emplace_back(preference, colon == std::string::npos ? item : item.substr(colon + 1));
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& item : items)
        hosts.push_back(std::move(item.second));
    return count;
}
