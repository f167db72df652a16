/*
 * Reads the configured text of a block-list zone into a CDNSBlockZone. Read trims the text, splits
 * it at its first and last colon, checks the name and then the numbers, and builds the zone only
 * when every part has passed. A refused text therefore leaves the zone pointer null and a reason
 * behind.
 */
#include "net/dnsbl_zone.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "net/host_name_text.h"

#include <algorithm>
#include <charconv>

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A decimal number from low to high, the whole text and nothing else.
bool ReadNumber(std::string_view text, int low, int high, int& value)
{
    // Three digits are enough for 255 and rule out overflow; "007" reads as 7, while "0255" is
    // refused for its length.
    if (text.empty() || text.size() > 3)
        return false;
    // from_chars stops at the first character that is no digit, so "12x" parses as 12 and is
    // refused only because end falls short of the text's end.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

CDNSBlockZone::CDNSBlockZone(std::string zoneName, int zoneAction, int zoneMask, int zoneNumber)
    : name(std::move(zoneName)), mask(zoneMask), number(zoneNumber), action(zoneAction)
{
    // Only the name is at hand here; Read sets the flag again afterwards.
    backscatter = FindNoCaseFrom(name, "backscatter") != std::string_view::npos ? 1 : 0;
}

int CDNSBlockZone::Read(std::string_view text, int action, std::unique_ptr<CDNSBlockZone>& zone, std::string& reason)
{
    zone.reset();
    text = TrimBlanks(text);
    if (AsciiStartsWithNoCase(text, "off("))
        return kZoneSwitchedOff;
    size_t first = text.find(':');
    size_t last = text.rfind(':');
    // Without a colon first is npos, and substr then gives the whole text.
    std::string_view name = text.substr(0, first);
    int mask = kDefaultMask;
    int number = 0;
    if (!IsDNSQueryName(name)) {
        reason = "the zone is no valid DNS name";
        return kZoneRefused;
    }
    if (first != std::string_view::npos) {
        if (first == last) {
            if (!ReadNumber(text.substr(last + 1), 1, 255, mask)) {
                reason = "the mask is no number from 1 to 255";
                return kZoneRefused;
            }
        } else {
            // "a.example:2:7" gives the middle "2" and the last part "7". Since first and last are
            // the outermost colons, a further one can only lie inside the middle.
            std::string_view middle = text.substr(first + 1, last - first - 1);
            if (middle.find(':') != std::string_view::npos) {
                reason = "more than two colons";
                return kZoneRefused;
            }
            if (!ReadNumber(middle, 1, 255, mask)) {
                reason = "the mask is no number from 1 to 255";
                return kZoneRefused;
            }
            if (!ReadNumber(text.substr(last + 1), 0, 255, number)) {
                reason = "the second number is no number from 0 to 255";
                return kZoneRefused;
            }
        }
    }
    zone = std::make_unique<CDNSBlockZone>(std::string(name), action, mask, number);
    // The flag follows the whole text, as configured.
    zone->backscatter = FindNoCaseFrom(text, "backscatter") != std::string_view::npos ? 1 : 0;
    return kZoneRead;
}
