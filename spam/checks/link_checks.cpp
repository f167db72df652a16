// The spam blocker's checks of the links of a message text.
#include "spam/checks/link_checks.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/path_names.h"
#include "foundation/rules/rule_expr.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/string_replace.h"
#include "foundation/text/word_set.h"
#include "message/mail_address.h"
#include "message/word_table.h"
#include "net/dnsbl_list.h"
#include "net/dnsbl_result.h"
#include "net/domain_list.h"
#include "net/ip_text.h"
#include "spam/checks/link_scanner.h"
#include "spam/spam_check.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>
#include <utility>

namespace {

// Redirectors of a web directory, a search engine and a meta-search engine
// whose links carry their target, each written plainly and URL-encoded.
constexpr std::string_view kRedirectorPrefixes[] = {
    "dmoz.org/cgi-bin/redirect?url=http://",  "dmoz.org/cgi-bin/redirect?url=http%3A%2F%2F",
    "google.com/url?q=http://",               "google.com/url?q=http%3A%2F%2F",
    "dogpile.com/clickserver?rawurl=http://", "dogpile.com/clickserver?rawurl=http%3A%2F%2F",
};

// Social networks whose image links are not counted as linked images.
constexpr std::string_view kSocialHosts[] = {"facebook.com", "twitter.com"};

// Top-level domains too common to make a word of.
constexpr std::string_view kCommonTopLevelDomains[] = {"com", "name", "net", "org", "eu", "mobi"};

constexpr std::string_view kImageExtensions[] = {"gif", "jpg", "png", "bmp", "jpeg"};

// The separators of the words of a link.
constexpr const char* kLinkWordSeparators = ";:,/%?@\">&=<[]*-'0123456789";

// How much of a link's visible text is read.
constexpr size_t kVisibleTextLimit = 512;
// The bytes of a top-level label kept after "tld_", so such a word is at most 14 bytes long.
constexpr size_t kTopLevelWordLimit = 10;

bool HasNoCase(std::string_view text, std::string_view pattern)
{
    return FindNoCaseFrom(text, pattern) != std::string_view::npos;
}

// Every run of dots made one.
void SquashDots(std::string& text)
{
    // The search resumes at the same offset, not behind it, so what is left of a longer run is
    // found again: "a...b" becomes "a..b" and then "a.b".
    for (size_t at = text.find(".."); at != std::string::npos; at = text.find("..", at))
        text.erase(at, 1);
}

void StripPrefixNoCase(std::string& text, std::string_view prefix)
{
    while (AsciiStartsWithNoCase(text, prefix))
        text.erase(0, prefix.size());
}

// The link without the "blocked::" marks before it.
std::string Unblocked(std::string_view link)
{
    // The mark is 9 bytes long and is matched in lower case only; several in a row all go.
    while (link.starts_with("blocked::"))
        link.remove_prefix(9);
    return std::string(link);
}

bool IsWellKnown(const CDomainList* wellKnown, const std::string& host)
{
    // Without a list no host is well known, and every host goes on to be checked.
    return wellKnown && wellKnown->Contains(static_cast<int>(host.size()), host.c_str()) != 0;
}

void CountLinkWord(CSpamContext& context, const std::string& word, int32_t count = 1)
{
    context.GetWords().Increment(word.c_str(), count);
}

// Records the finding unless the action is none.
void Record(SpamHitRecord& hit, int32_t action, const char* token, const std::string& reason, const char* data,
            CSpamContext& context)
{
    if (action != kSpamActionNone)
        context.AddHit(hit, action, token, reason.c_str(), data);
}

// Whether the link names an image file.
bool IsImageFile(const std::string& link)
{
    char* extension = GetFileExtension(link.c_str());
    if (!extension)
        return false;
    const std::string_view view(extension);
    // Worked out before the free below, because the view points into the allocated extension.
    const bool image = std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                                   [&](std::string_view known) { return AsciiEqualNoCase(view, known); });
    std::free(extension);
    return image;
}

// Whether text holds '%' followed by a byte above '5'.
bool HasNeedlessEscape(std::string_view text)
{
    // "%61" counts, "%20" and "%2F" do not, and a '%' that ends the text has no byte to judge. The
    // cast makes bytes from 0x80 up count as above '5' even where char is signed.
    for (size_t at = text.find('%'); at != std::string_view::npos && at + 1 < text.size(); at = text.find('%', at + 1))
        if (static_cast<unsigned char>(text[at + 1]) > '5')
            return true;
    return false;
}

// Whether text holds "&#" followed by a number above 0.
bool HasCharacterReference(std::string_view text)
{
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        size_t digit = at + 2;
        bool positive = false;
        // No number is built, so a long run of digits cannot overflow; one digit other than '0' is
        // enough. "&#064;" counts, while "&#0;" and the hexadecimal "&#x41;" do not.
        for (; digit < text.size() && AsciiIsDigit(text[digit]); ++digit)
            positive = positive || text[digit] != '0';
        if (positive)
            return true;
    }
    return false;
}

// The top-level domain word of a host part, or empty when it gives none.
std::string TopLevelWord(std::string_view hostPart, const CSZList* domainExceptions)
{
    // "example.museum" gives "tld_museum"; a host part without a dot, or with nothing after its
    // last dot, gives no word.
    const size_t dot = hostPart.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string label(hostPart.substr(dot + 1));
    std::transform(label.begin(), label.end(), label.begin(), AsciiToLower);
    if (label.empty() || std::find(std::begin(kCommonTopLevelDomains), std::end(kCommonTopLevelDomains), label) !=
                             std::end(kCommonTopLevelDomains))
        return {};
    // The exceptions are compared with the whole label, before it is cut to the word limit.
    if (domainExceptions && domainExceptions->Find(label.c_str(), strcasecmp) >= 0)
        return {};
    return "tld_" + label.substr(0, kTopLevelWordLimit);
}

// A check list's verdict on the link, else on the link as found; reason
// is set on a match.
int EvaluateLink(CSpamCheck& list, const SpamLink& found, CStr& reason)
{
    // Any match on the normalised link settles the result, an allowing one included. The original,
    // which still has its scheme and any redirector in front, is asked only when there was none,
    // and its answer is then final.
    const int result = list.Evaluate(found.link.c_str(), &reason, nullptr, nullptr);
    if (result != kSpamCheckNoMatch)
        return result;
    return list.Evaluate(found.original.c_str(), &reason, nullptr, nullptr);
}

// The walk over the links of one text.
class CLinkWalk {
public:
    // The walk keeps references, a view and a pointer, no copies: all that is passed in must
    // outlive it.
    CLinkWalk(const SpamLinkLists& lists, SpamHitRecord& hit, std::string_view text, const char* firstTo,
              int32_t& linkedImageCount, CSpamContext& context)
        : lists(lists), hit(hit), text(text), firstTo(firstTo), linkedImageCount(linkedImageCount), context(context)
    {
    }

    // Whether a finding of any of the walk's steps may still change the verdict.
    bool MayChange() const
    {
        // CheckLinks asks this before each link, so what one link records can end the walk, and
        // with it the counting of link words and linked images for the links that follow.
        if (context.IsAllowed() || context.IsRejected())
            return false;
        // A missing list stands as no action. phraseAction is weighed even when there are no URL
        // expressions to match.
        const int32_t actions[] = {
            lists.urlList ? lists.urlList->GetStrongestAction() : kSpamActionNone,
            lists.hostedImageList ? lists.hostedImageList->GetStrongestAction() : kSpamActionNone,
            lists.phraseAction,
            lists.blockList ? lists.blockList->GetStrongestAction() : kSpamActionNone,
            lists.suspiciousAction,
            lists.visibleLinkAction,
        };
        return std::any_of(std::begin(actions), std::end(actions),
                           [&](int32_t action) { return context.ShouldApply(action); });
    }

    void CheckHTMLLink(const SpamLink& found)
    {
        const std::string& link = found.link;
        // The scanner has already taken a leading http or https scheme off, so the first '/'
        // normally ends the host: "example.com/shop/new" adds the words of "shop/new".
        // CheckTextLink adds those of the host as well.
        const size_t slash = link.find('/');
        if (slash != std::string::npos)
            AddWords(std::string_view(link).substr(slash + 1));
        // The pattern is an escaped quote and angle brackets leading into a script tag. It takes
        // the place of the visible text check, so such a link gets at most one "xtwgxnonmatchurl"
        // and never adds to linkedImageCount.
        if (HasNoCase(link, "&quot;&gt;&lt;script"))
            Record(hit, lists.visibleLinkAction, "xtwgxnonmatchurl",
                   "Attempt to hide javascript in link - possible Phishing attempt", nullptr, context);
        else
            CheckVisibleText(found);
        CheckBlockList(link);
        // With no action the whole check is left out here, its words such as "xtwgxipurl"
        // included; CheckTextLink runs it under any action and so still counts them.
        if (lists.suspiciousAction != kSpamActionNone) {
            CheckSuspiciousURL(hit, lists.suspiciousAction, lists.domainExceptions, lists.wellKnown, Unblocked(link),
                               firstTo, context);
        }
        CheckURLList(found, false);
        CheckHostedImage(link, false);
        CheckExpressions(link, "disallowed expression '%s' was found in URL (Internet updated expression list)");
    }

    void CheckTextLink(const SpamLink& found)
    {
        std::string_view rest(found.link);
        if (rest.starts_with("www."))
            rest.remove_prefix(4);
        AddWords(rest);
        CheckSuspiciousURL(hit, lists.suspiciousAction, lists.domainExceptions, lists.wellKnown, rest, firstTo,
                           context);
        CheckURLList(found, true);
        CheckHostedImage(found.link, true);
        CheckBlockList(found.link);
        CheckExpressions(found.link, "disallowed expression '%s' found in URL (Internet updated expression list)");
    }

private:
    // Counts the words of text; its terminating NUL ends the last word.
    void AddWords(std::string_view text)
    {
        // A view promises no NUL behind it; the copy supplies one, and size() + 1 takes it in.
        const std::string words(text);
        context.GetWords().AddText(words.c_str(), static_cast<int32_t>(words.size() + 1), kLinkWordSeparators,
                                   lists.properNames, nullptr, 0, 1, 0, -1);
    }

    // The offset of the next "</a" at or after from (the text's end when
    // there is none), kept from link to link so the text is searched once.
    size_t CloseAfter(size_t from)
    {
        // With a close found at 50, a call from 30 answers 50 without a search and a call from 60
        // searches again. This holds only while from never falls from call to call, as it does for
        // tag ends in text order; a smaller from could get an offset that is not the nearest.
        if (close == std::string_view::npos || close < from) {
            close = FindNoCaseFrom(text, "</a", from);
            // The text's end, unlike npos, means searched and not found, so no later link searches
            // again.
            if (close == std::string_view::npos)
                close = text.size();
        }
        return close;
    }

    // The offset of the next "<a" tag at or after from (the text's end when
    // there is none), searched as CloseAfter.
    size_t AnchorAfter(size_t from)
    {
        if (anchor == std::string_view::npos || anchor < from) {
            for (anchor = FindNoCaseFrom(text, "<a", from); anchor != std::string_view::npos;
                 anchor = FindNoCaseFrom(text, "<a", anchor + 2)) {
                // A blank must follow the name, or tags whose names merely begin with "a" would
                // end the visible text. At the end of the text the 0 fails the test too.
                const char after = anchor + 2 < text.size() ? text[anchor + 2] : 0;
                if (after == ' ' || after == '\t' || after == '\r' || after == '\n')
                    break;
            }
            if (anchor == std::string_view::npos)
                anchor = text.size();
        }
        return anchor;
    }

    // Whether an "<img" stands between from and to, searched as CloseAfter.
    bool ImageBetween(size_t from, size_t to)
    {
        // An image beyond to is kept for the links after this one, so a miss here costs no second
        // search.
        if (image == std::string_view::npos || image < from) {
            image = FindNoCaseFrom(text, "<img", from);
            if (image == std::string_view::npos)
                image = text.size();
        }
        return image < to;
    }

    // The visible text from from to to: blanks skipped, tags removed, at
    // most kVisibleTextLimit bytes.
    std::string VisibleText(size_t from, size_t to) const
    {
        std::string visible;
        while (from < to && (text[from] == ' ' || text[from] == '\t' || text[from] == '\r' || text[from] == '\n'))
            ++from;
        for (size_t at = from; at < to && visible.size() < kVisibleTextLimit; ++at) {
            if (text[at] != '<') {
                visible += text[at];
                continue;
            }
            // A tag that is not closed before to ends the visible text; otherwise the loop's own
            // step moves past its '>'. The result therefore never holds a '<'.
            const size_t end = text.find('>', at);
            if (end == std::string_view::npos || end >= to)
                break;
            at = end;
        }
        return visible;
    }

    void CheckVisibleText(const SpamLink& found)
    {
        // An image before the closing tag means that the link shows a picture, so there is no text
        // to compare.
        const size_t end = CloseAfter(found.tagEnd);
        if (ImageBetween(found.tagEnd, end)) {
            const bool social = std::any_of(std::begin(kSocialHosts), std::end(kSocialHosts),
                                            [&](std::string_view host) { return HasNoCase(found.link, host); });
            // An anchor around two images counts once: the first image is a link of its own and
            // sees the second one before the closing tag, but found.image keeps it from counting.
            if (!found.image && !social)
                ++linkedImageCount;
            return;
        }
        if (found.image)
            return;
        // Links do not nest: the next <a tag ends the visible text too.
        const std::string visible = VisibleText(found.tagEnd, std::min(end, AnchorAfter(found.tagEnd)));
        // The title stands in only when nothing is left of the visible text, for example when it
        // was all tags.
        const std::string& shown = visible.empty() ? found.title : visible;
        const size_t http = FindNoCaseFrom(shown, "http");
        if (http == std::string::npos)
            return;
        std::string seen = shown.substr(http);
        if (AsciiStartsWithNoCase(seen, "http://"))
            seen.erase(0, 7);
        else if (AsciiStartsWithNoCase(seen, "https://"))
            seen.erase(0, 8);
        // Only a title can still hold "</" or be longer than the limit, as VisibleText removes
        // tags and stops at kVisibleTextLimit.
        const size_t closeTag = seen.find("</");
        seen.resize(closeTag != std::string::npos ? closeTag : std::min(seen.size(), kVisibleTextLimit));
        seen = ReplaceAll(std::move(seen), "&amp;", "&");
        SquashDots(seen);
        // With no line break find_first_of gives npos, and the minimum keeps the whole text.
        seen.resize(std::min(seen.size(), seen.find_first_of("\r\n")));
        std::string target = Unblocked(found.link);
        StripPrefixNoCase(target, "http://");
        StripPrefixNoCase(target, "https://");
        target = ReplaceAll(std::move(target), "&amp;", "&");
        // Decoded before the cut, so that a '/' written as an escape ends the target as a plain
        // one does. The link "example.com/a" leaves "example.com".
        target = URLDecoded(target, 1);
        target.resize(std::min(target.size(), target.find('/', 7)));
        SquashDots(target);
        if (seen.size() >= target.size() && AsciiStartsWithNoCase(seen, target))
            return;
        std::string host;
        // It is the host the link leads to that excuses the mismatch, not the one shown.
        if (GetURLHost(target, host) && IsWellKnown(lists.wellKnown, host))
            return;
        Record(hit, lists.visibleLinkAction, "xtwgxnonmatchurl",
               "URL '" + found.link + "' did not match visible link shown '" + seen + "' - possible Phishing attempt",
               nullptr, context);
    }

    void CheckBlockList(const std::string& link)
    {
        // A block list whose zones ask for no action could record nothing, so its lookups are
        // spared.
        if (!lists.blockList || lists.blockList->GetStrongestAction() == kSpamActionNone)
            return;
        std::string host;
        CDNSBlockZone* zone = nullptr;
        if (!CheckURLHostsDNSList(lists.wellKnown, link, *lists.blockList, host, &zone))
            return;
        // zone is set whenever CheckURLHostsDNSList returns true, so it needs no null test. A zone
        // whose own action is none records nothing.
        Record(hit, zone->action, "xtwgxbannedurl",
               "DNS URL list " + zone->ReportName() + " matched URL host contained in the email content", host.c_str(),
               context);
    }

    void CheckURLList(const SpamLink& found, bool textMode)
    {
        if (!lists.urlList)
            return;
        CStr reason;
        const int result = EvaluateLink(*lists.urlList, found, reason);
        // An allowing match sets the verdict directly for an HTML link but goes in as a hit for a
        // text link. Results above kSpamCheckAllowed are turned into an action; this relies on the
        // order of the result constants.
        if (result == kSpamCheckAllowed && !textMode)
            context.SetVerdict(kSpamActionAllow, reason.data ? reason.data : "", nullptr);
        else if (result == kSpamCheckAllowed)
            context.AddHit(hit, kSpamActionAllow, nullptr, reason.data, nullptr);
        else if (result > kSpamCheckAllowed)
            context.AddHit(hit, SpamActionFromCheckResult(result), "xtwgxurlbadphrase", reason.data, nullptr);
    }

    void CheckHostedImage(const std::string& link, bool textMode)
    {
        if (!IsImageFile(link))
            return;
        // Without the list a text link to an image file still records a hit of weight, while an
        // HTML link records nothing.
        if (!lists.hostedImageList) {
            if (textMode)
                context.AddHit(hit, kSpamActionWeight, "xtwgxhostedimage", nullptr, nullptr);
            return;
        }
        CStr reason;
        // Only the normalised link is asked about, not the original as in CheckURLList, and an
        // allowing match sets the verdict in both modes.
        const int result = lists.hostedImageList->Evaluate(link.c_str(), &reason, nullptr, nullptr);
        if (result == kSpamCheckAllowed)
            context.SetVerdict(kSpamActionAllow, reason.data ? reason.data : "", nullptr);
        else if (result > kSpamCheckAllowed)
            context.AddHit(hit, SpamActionFromCheckResult(result), "xtwgxhostedimage", reason.data, nullptr);
    }

    // format holds one "%s" for the matched term.
    void CheckExpressions(const std::string& link, std::string_view format)
    {
        // Tested before matching, so the expressions are not run when their action could no longer
        // change anything.
        if (!lists.urlExpressions || !context.ShouldApply(lists.phraseAction))
            return;
        int position = -1;
        // A return of 0 means a match, and position then names the term that GetTermText looks up.
        if (lists.urlExpressions->Match(link.c_str(), &position, nullptr) != 0 || position < 0)
            return;
        CStr term;
        lists.urlExpressions->GetTermText(position, term);
        std::string reason(format);
        // The term is put in by replacement, not by a printf call, so a '%' inside it stays plain
        // text. A format without "%s" would make replace throw.
        reason.replace(reason.find("%s"), 2, term.View());
        context.AddHit(hit, lists.phraseAction, "xtwgxurlbadphrase", reason.c_str(), link.c_str());
    }

    const SpamLinkLists& lists;
    SpamHitRecord& hit;
    const std::string_view text;
    const char* const firstTo;
    // The caller's running total, which the walk only adds to.
    int32_t& linkedImageCount;
    CSpamContext& context;
    // This and the two offsets below start at npos, which means not searched yet; they are valid
    // for one text, so each text needs its own walk.
    size_t close = std::string_view::npos;
    size_t image = std::string_view::npos;
    size_t anchor = std::string_view::npos;
};

}  // namespace

bool CheckURLHostsDNSList(const CDomainList* wellKnown, std::string_view link, CDNSBlockList& blockList,
                          std::string& host, CDNSBlockZone** zone)
{
    *zone = nullptr;
    std::vector<std::string> hosts;
    ExtractURLHosts(link, hosts);
    for (const std::string& candidate : hosts) {
        const auto dots = std::count(candidate.begin(), candidate.end(), '.');
        // Tested before the lookup, so that no query is made for these hosts.
        if (IsWellKnown(wellKnown, candidate) || dots == 0 || dots >= 5)
            continue;
        CDNSBlockZone* listing = nullptr;
        // A listed answer without a zone is passed over, which lets callers use *zone freely after
        // true. The first listed host ends the search and host stays untouched on false.
        if (blockList.LookupName(candidate.c_str(), &listing, 80, 0) == kBlockListed && listing) {
            host = candidate;
            *zone = listing;
            return true;
        }
    }
    return false;
}

int32_t CheckSuspiciousURL(SpamHitRecord& hit, int32_t action, const CSZList* domainExceptions,
                           const CDomainList* wellKnown, std::string_view link, const char* firstTo,
                           CSpamContext& context)
{
    // Worked on as a copy, because the hit at the end reports the link as it was passed in.
    std::string rest(link);
    StripPrefixNoCase(rest, "http://");
    for (const std::string_view prefix : kRedirectorPrefixes)
        StripPrefixNoCase(rest, prefix);
    std::string host;
    // Returns before any word is counted, so a well-known host leaves no trace in the word table.
    if (rest.empty() || !GetURLHost(rest, host) || IsWellKnown(wellKnown, host))
        return 0;
    int32_t count = 0;
    // These four look through the whole rest, path and query included, and each adds one however
    // often it matches: "example.biz/%61%62" gives 2.
    count += HasNeedlessEscape(rest) ? 1 : 0;
    count += HasCharacterReference(rest) ? 1 : 0;
    count += HasNoCase(rest, ".biz") ? 1 : 0;
    count += HasNoCase(rest, ".info") ? 1 : 0;
    // Without a '/' find gives npos and the whole rest is taken, a query included.
    const std::string_view beforePath = std::string_view(rest).substr(0, rest.find('/'));
    if (std::count_if(beforePath.begin(), beforePath.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) > 8) {
        ++count;
        CountLinkWord(context, "xtwgxcapsurl");
    }
    // "a.b.c.d.e.com" has 5 dots and counts.
    if (std::count(beforePath.begin(), beforePath.end(), '.') > 4) {
        ++count;
        CountLinkWord(context, "xtwgxhostlong");
    }
    const size_t query = rest.find('?');
    if (query != std::string::npos) {
        // However many of these tests hold, they add one together.
        if (HasNoCase(rest, "remo") || HasNoCase(rest, "optout") || WildMatch(".*/*=*@*", rest.c_str(), 0) ||
            WildMatch("*@*.*/*", rest.c_str(), 0))
            ++count;
        const std::string_view local = firstTo ? AddressLocalText(firstTo) : std::string_view();
        if (!local.empty() && HasNoCase(std::string_view(rest).substr(query + 1), local))
            CountLinkWord(context, "xtwgxuserurl");
    }
    const std::string hostPart = rest.substr(0, rest.find_first_of("/\\:"));
    if (IsIPAddress(CStr(hostPart.c_str()))) {
        CountLinkWord(context, "xtwgxipurl");
    } else {
        const std::string word = TopLevelWord(hostPart, domainExceptions);
        if (!word.empty())
            CountLinkWord(context, word);
    }
    // A count of 3 records one hit but raises the word by 3. Record drops the hit when the action
    // is none; the word is counted all the same.
    if (count > 0) {
        Record(hit, action, "xtwgxsusurl", "suspicious URL found", std::string(link).c_str(), context);
        CountLinkWord(context, "xtwgxsusurl", count);
    }
    return count;
}

void CheckLinks(const SpamLinkLists& lists, SpamHitRecord& hit, const char* text, const char* firstTo, bool html,
                int32_t& linkedImageCount, CSpamContext& context)
{
    if (!text)
        return;
    const std::string_view view(text);
    // One walk serves the whole text, so the offsets it keeps carry over from link to link.
    CLinkWalk walk(lists, hit, view, firstTo, linkedImageCount, context);
    size_t position = 0;
    SpamLink found;
    // MayChange is asked first, so no further link is looked for once the verdict is settled.
    // NextLink moves position past each link it returns, which ends the loop.
    while (walk.MayChange() && NextLink(html, view, position, found)) {
        if (html)
            walk.CheckHTMLLink(found);
        else
            walk.CheckTextLink(found);
        // Counted after the checks, and so even when this very link has just settled the verdict.
        if (found.redirect)
            CountLinkWord(context, "xtwgxurlredir");
    }
}
