// Finding the links of a message text for the spam blocker's link checks.
#include "spam/checks/link_scanner.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/string_trim.h"
#include "net/domain_list.h"
#include "net/web_url.h"
#include "spam/checks/tag_attribute.h"

#include <unordered_set>

namespace {

// The web portal whose own redirector wraps the links of its pages, and the
// advertising server whose "/jump/" links lead to an advertiser.
constexpr std::string_view kPortalDomain = "yahoo.com";
constexpr std::string_view kAdServerDomain = "doubleclick.net";

// The bytes from an embedded "http" in which its host is looked for: a DNS
// name holds at most 253 bytes, and this takes it after its scheme and a
// user part even when "://" is written as %XX escapes several times over.
constexpr size_t kEmbeddedHostWindow = 1024;
// The embedded "http"s of one link whose hosts are looked for: real links
// hold a few, and a link made of "http"s would cost each of them a window.
constexpr int kEmbeddedURLLimit = 32;

// The bytes that end a link in plain text.
constexpr std::string_view kTextLinkEnd = " !\"()<>',\r\n\t";

enum LinkTag { kNoLinkTag, kIFrameTag, kAnchorTag, kImageTag };

// Whether the tag at text[at] ('<') is named name.
bool TagNamed(std::string_view text, size_t at, std::string_view name)
{
    const std::string_view rest = text.substr(at + 1);
    if (rest.size() <= name.size() || !AsciiStartsWithNoCase(rest, name))
        return false;
    const char after = rest[name.size()];
    return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '/' || after == '>';
}

LinkTag TagAt(std::string_view text, size_t at)
{
    if (TagNamed(text, at, "a"))
        return kAnchorTag;
    if (TagNamed(text, at, "img"))
        return kImageTag;
    if (TagNamed(text, at, "iframe"))
        return kIFrameTag;
    return kNoLinkTag;
}

// Whether the text at at begins a link of plain text.
bool TextLinkAt(std::string_view text, size_t at)
{
    const std::string_view rest = text.substr(at);
    return AsciiStartsWithNoCase(rest, "http://") || AsciiStartsWithNoCase(rest, "https://") ||
           AsciiStartsWithNoCase(rest, "www.");
}

const CDomainList& PortalDomain()
{
    static const CDomainList domain({kPortalDomain});
    return domain;
}

const CDomainList& AdServerDomain()
{
    static const CDomainList domain({kAdServerDomain});
    return domain;
}

bool HostIn(const CDomainList& domain, std::string_view url)
{
    std::string host;
    return GetURLHost(url, host) && domain.Contains(static_cast<int>(host.size()), host.c_str()) != 0;
}

// "[...]" turned into '.'; a ']' left over ends the link.
void ReplaceBrackets(std::string& link)
{
    std::string out;
    for (size_t at = 0; at < link.size(); ++at) {
        if (link[at] == ']')
            break;
        const size_t close = link[at] == '[' ? link.find(']', at) : std::string::npos;
        if (close == std::string::npos) {
            out += link[at];
            continue;
        }
        out += '.';
        at = close;
    }
    link = std::move(out);
}

// The link's part after the last "*http://" or "?http://"; npos when
// there is neither.
size_t AfterPortalMarker(std::string_view link)
{
    size_t best = std::string_view::npos;
    for (const std::string_view marker : {std::string_view("*http://"), std::string_view("?http://")}) {
        const size_t at = link.rfind(marker);
        if (at != std::string_view::npos && (best == std::string_view::npos || at + marker.size() > best))
            best = at + marker.size();
    }
    return best;
}

// Steps of the normalisation after the link was taken from the text.
void Normalise(SpamLink& found)
{
    std::string& link = found.link;
    ReplaceBrackets(link);
    if (AsciiStartsWithNoCase(link, "http://")) {
        link.erase(0, 7);
    } else if (AsciiStartsWithNoCase(link, "https://")) {
        link.erase(0, 8);
        found.https = true;
    }
    link = std::string(TrimmedView(link, " "));
    if (HostIn(PortalDomain(), link)) {
        const size_t target = AfterPortalMarker(link);
        if (target != std::string::npos) {
            link.erase(0, target);
            found.redirect = !HostIn(PortalDomain(), link);
        }
        return;
    }
    size_t marker = std::string::npos;
    size_t markerLength = 0;
    if (HostIn(AdServerDomain(), link) && (marker = link.find("/jump/")) != std::string::npos)
        markerLength = 6;
    else if ((marker = FindNoCaseFrom(link, "&adurl=", 0)) != std::string::npos)
        markerLength = 7;
    if (marker == std::string::npos)
        return;
    const size_t embedded = FindNoCaseFrom(link, "http://", 0);
    link.erase(0, embedded != std::string::npos ? embedded + 7 : marker + markerLength);
    found.redirect = true;
}

// Fills found from the raw link; false for one to pass over.
bool TakeLink(std::string_view raw, SpamLink& found)
{
    raw = TrimmedView(raw);
    if (raw.empty() || AsciiStartsWithNoCase(raw, "mailto:"))
        return false;
    found.original = std::string(raw);
    found.link = found.original;
    Normalise(found);
    return !found.link.empty();
}

bool NextHTMLLink(std::string_view text, size_t& position, SpamLink& found)
{
    for (size_t at = text.find('<', position); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const LinkTag kind = TagAt(text, at);
        if (kind == kNoLinkTag)
            continue;
        const size_t close = text.find('>', at);
        const std::string_view tag = text.substr(at, close == std::string_view::npos ? text.size() - at : close - at);
        position = close == std::string_view::npos ? text.size() : close + 1;
        const int32_t length = static_cast<int32_t>(tag.size());
        const CStr value = SpamTagAttribute(tag.data(), length, kind == kAnchorTag ? "href" : "src");
        found = SpamLink{};
        found.tagEnd = position;
        found.image = kind == kImageTag;
        if (!TakeLink(value.View(), found))
            continue;
        if (kind == kAnchorTag)
            found.title = std::string(SpamTagAttribute(tag.data(), length, "title").View());
        return true;
    }
    position = text.size();
    return false;
}

bool NextTextLink(std::string_view text, size_t& position, SpamLink& found)
{
    for (size_t at = position; at < text.size(); ++at) {
        const char c = AsciiToLower(text[at]);
        if ((c != 'h' && c != 'w') || !TextLinkAt(text, at))
            continue;
        const size_t end = text.find_first_of(kTextLinkEnd, at);
        position = end == std::string_view::npos ? text.size() : end;
        found = SpamLink{};
        found.tagEnd = position;
        if (TakeLink(text.substr(at, position - at), found))
            return true;
        at = position;
    }
    position = text.size();
    return false;
}

}  // namespace

bool NextLink(bool html, std::string_view text, size_t& position, SpamLink& found)
{
    if (position >= text.size())
        return false;
    return html ? NextHTMLLink(text, position, found) : NextTextLink(text, position, found);
}

bool GetURLHost(std::string_view url, std::string& host)
{
    std::string_view hostText = SplitWebURL(url).hostText;
    const size_t at = hostText.rfind('@');
    if (at != std::string_view::npos)
        hostText.remove_prefix(at + 1);
    const std::string_view name = SplitWebURL(hostText).host;
    host.assign(name.substr(0, name.find_first_of(" \r\n\t")));
    for (size_t dots = host.find(".."); dots != std::string::npos; dots = host.find("..", dots))
        host.erase(dots, 1);
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return !host.empty();
}

bool ExtractURLHosts(std::string_view link, std::vector<std::string>& hosts)
{
    hosts.clear();
    std::string own;
    if (!GetURLHost(link, own))
        return false;
    const std::string_view hostText = SplitWebURL(link).hostText;
    const size_t afterHost = static_cast<size_t>(hostText.data() + hostText.size() - link.data());
    std::unordered_set<std::string> seen{own};
    hosts.push_back(std::move(own));
    size_t at = FindNoCaseFrom(link, "http", afterHost);
    for (int examined = 0; at != std::string_view::npos && examined < kEmbeddedURLLimit;
         at = FindNoCaseFrom(link, "http", at + 4), ++examined) {
        const std::string_view window = link.substr(at, kEmbeddedHostWindow);
        std::string host;
        if (window.find_first_of("%+") == std::string_view::npos) {
            GetURLHost(window, host);
        } else {
            std::string rest(window);
            for (bool changed = true; changed;) {
                std::string decoded = URLDecoded(rest, 1);
                changed = decoded != rest && decoded.find('%') != std::string::npos;
                rest = std::move(decoded);
            }
            GetURLHost(rest, host);
        }
        if (!host.empty() && seen.insert(host).second)
            hosts.push_back(std::move(host));
    }
    return true;
}
