/*
 * Reduces a message's body step by step from raw markup to plain folded text and runs each test at
 * the step where what it looks for is still present. Run passes the gate, extracts the text,
 * checks it and then hands the collected values to the attachment stage. Hits and verdicts gather
 * in the shared context and check state, which the tests consult to see whether they still matter.
 * The order in ContentChecks must be kept, because each removal destroys what earlier tests read.
 * Words of the body and of downloaded pages end up in the same content word table.
 */
#include "spam/stages/content_stage.h"

#include "foundation/codecs/latin_entities.h"
#include "foundation/text/text_shape.h"
#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/html_markup.h"
#include "message/word_table.h"
#include "net/dnsbl_list.h"
#include "spam/learning/agent_stop_words.h"
#include "spam/checks/content_mismatch_check.h"
#include "spam/checks/font_checks.h"
#include "spam/checks/header_checks.h"
#include "spam/checks/html_preparation.h"
#include "spam/checks/image_checks.h"
#include "spam/checks/link_checks.h"
#include "spam/checks/markup_checks.h"
#include "spam/checks/message_texts.h"
#include "spam/checks/ngram_checks.h"
#include "spam/checks/proper_name_checks.h"
#include "spam/checks/reply_chain_checks.h"
#include "spam/checks/stock_ticker_check.h"
#include "spam/checks/table_reflow.h"
#include "spam/checks/text_char_sets.h"
#include "spam/checks/text_pattern_checks.h"
#include "spam/learning/ngram_matcher.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_lists.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_feature_parts.h"
#include "spam/network/spam_url_downloader.h"
#include "spam/spam_verdict.h"
#include "spam/spam_word_lists.h"

#include <array>
#include <cstring>
#include <string>

namespace {

// The vendor marker and the constants of its checksum.
constexpr std::string_view kVendorMarker = "TARNWICK:";
constexpr uint64_t kVendorStart = 4099;
// This letter adds nothing to the checksum, so it can occur in the text any number of times
// without changing the result.
constexpr char kVendorSkipped = 'q';
constexpr uint64_t kVendorModulus = 97;
constexpr uint64_t kVendorMultiplier = 7;
// Digits of a marker's number that are read (more cannot fit the checksum).
constexpr size_t kVendorDigits = 19;

// The Latin-1 letters from 0xC0 on as the plain letters they fold to; the
// signs among them stay.
constexpr std::array<unsigned char, 64> kFoldedLatinLetters = {
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0xD7, 'O', 'U', 'U', 'U', 'U', 'Y', 0xDE, 0xDF,
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0xF7, 'o', 'u', 'u', 'u', 'u', 'y', 0xFE, 'y'};

unsigned char FoldLatinLetter(unsigned char c)
{
    // The argument is unsigned so that the index cannot be negative. For example 0xC9 gives index
    // 9, an "E", while bytes below 0xC0 pass through unchanged.
    return c >= 0xC0 ? kFoldedLatinLetters[c - 0xC0] : c;
}

// The named Latin-1 references as the plain letters they fold to.
const unsigned char* FoldedEntityBytes()
{
    // Built once, on the first call, and then shared. With it a named reference decodes straight
    // to the plain letter, the same result as folding the raw byte.
    static const std::array<unsigned char, 64> table = [] {
        std::array<unsigned char, 64> out{};
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = FoldLatinLetter(kLatin1EntityBytes[i]);
        return out;
    }();
    return table.data();
}

// The page text of a downloaded link or a stripped content: tags, scripts
// and markup spans out, white space made single blanks.
void StripMarkup(CStr& text)
{
    // RemoveScripts is not part of this; both callers run it separately afterwards, the body check
    // only once the links have been tested.
    FlattenHTMLBreaks(text);
    RemoveEmptyMarkers(text);
    RemoveInputTags(text);
    RemoveStyleBlocks(text);
    RemoveFrames(text);
}

}  // namespace

SpamContentStageParts SpamContentStageParts::Of(const SpamCheckParts& parts)
{
    return {parts.settings, parts.context, parts.lists, parts.words, parts.features, parts.process};
}

CSpamContentStage::CSpamContentStage(const SpamContentStageParts& parts)
    : parts(parts),
      context(parts.context),
      settings(parts.settings),
      attachments({parts.settings, parts.context, parts.lists, parts.words, parts.process})
{
}

// Sums the squares of the counted letters, each modulo 97. A "b" (98), if counted, adds 9604 % 97
// = 1, so a text with that as its only counted letter gives (4099 + 1) * 7 = 28700. Characters
// outside kSpamLetters are ignored, so changes to them do not alter the sum.
uint64_t CSpamContentStage::VendorChecksum(std::string_view text)
{
    uint64_t total = kVendorStart;
    for (const char c : text)
        if (kSpamLetters.Has(c) && c != kVendorSkipped)
            total += (static_cast<uint64_t>(c) * static_cast<uint64_t>(c)) % kVendorModulus;
    return total * kVendorMultiplier;
}

bool CSpamContentStage::Applies(int32_t action) const
{
    return context.ShouldApply(action);
}

// A rejected message is still worth reading when something in its content could reverse the
// verdict: an allow entry of the content list or a vendor marker.
bool CSpamContentStage::Rescuable(const SpamCheckState& state) const
{
    CSpamCheck* contentList = parts.lists.Get(CSpamCheckLists::kCheckContent);
    return context.IsRejected() && ((contentList && contentList->HasAllow()) || state.vendor);
}

// Three ways in: the message is undecided, its rejection may be reversed, or the attachment list
// has an action that still applies. The last holds even for an allowed message, because Run also
// leads to the attachment stage.
bool CSpamContentStage::Gate(const SpamCheckState& state) const
{
    CSpamCheck* attachmentList = parts.lists.Get(CSpamCheckLists::kCheckAttachment);
    return (!state.allowedByContent && !context.IsAllowed() && context.IsOpen()) || Rescuable(state) ||
           (attachmentList && Applies(attachmentList->GetStrongestAction()));
}

void CSpamContentStage::Run(CEmail& email, SpamCheckState& state) const
{
    if (!Gate(state))
        return;
    SpamHitRecords& hits = state.hits;
    // The header words serve the pattern matcher, so they are gathered only when it is switched on
    // and present.
    if (context.IsOpen() && settings.Patterns().patternMatch && parts.features.PatternMatcher())
        email.AddHeaderWords(&context.GetContentWords(), &context.GetWords(), &AgentStopWords(),
                             &parts.words.NameStopList());
    if (context.IsOpen()) {
        CheckMissingContentPart(hits[kHitMissingContentPart], email, context);
        CheckRepeatContentType(hits[kHitRepeatContentType], email, context);
    }
    CheckBoundaryNGram(hits[kHitBoundaryNGram], settings.Patterns().contentMatching, email.contentType.GetBoundary(),
                       settings.Patterns().contentMatchThreshold, parts.features.ContentMatcher(), context);

    // Filled by ExtractText and ContentChecks and then read by the attachment stage, so one object
    // must pass through all three.
    SpamContentValues values;
    CStr content;
    ExtractText(email, state, values, content);
    if (content.length == 0) {
        const char* subject = email.subjectField.Get();
        // An empty body alone is no offence here; the hit needs a missing or empty subject as
        // well.
        if (!subject || !*subject)
            context.AddHit(hits[kHitContentMissing], kSpamActionBlock, "xtwgxcontentmissing",
                           "there was no valid content or subject", nullptr);
    } else {
        values.hasContent = true;
        ContentChecks(email, state, values, content);
    }
    // Runs even when there was no content or ContentChecks returned early, since attachments are
    // judged on their own.
    attachments.Run(email, state, values);
}

void CSpamContentStage::ExtractText(CEmail& email, SpamCheckState& state, SpamContentValues& values,
                                    CStr& content) const
{
    values.html = email.contentType.IsHTML() || email.HasParts(0);
    CStr html;
    CStr plain;
    int32_t nesting = 0;
    const bool multipart = GetContentTexts(email, html, plain, nesting);
    if (multipart) {
        // The depth becomes a word of its own, such as "xtwgxcrecur4" for four levels. Shallower
        // and deeper nesting leaves no word.
        if (nesting >= 3 && nesting <= 5) {
            CStr word;
            word.Format("xtwgxcrecur%ld", static_cast<long>(nesting));
            context.GetWords().Increment(word.data, 1);
        }
        // The two versions can only be compared when both have text. The scratch table is local,
        // apart from the message's own word tables.
        if (html.length && plain.length) {
            CWordTable scratch(64);
            CheckContentMismatch(state.hits[kHitContentMismatch], kSpamActionWeight, html, plain, scratch,
                                 &AgentStopWords(), context);
        }
    }
    // The HTML text wins when it is not empty; otherwise the plain text is used, which may be
    // empty too.
    content.MoveFrom(html.length ? html : plain);
}

void CSpamContentStage::VendorMarker(SpamCheckState& state, const CStr& content) const
{
    const std::string_view text(content.data, static_cast<size_t>(content.length));
    const size_t marker = text.find(kVendorMarker);
    // A marker at the very start has no text before it to check, and marker - 1 below would wrap
    // around.
    if (marker == std::string_view::npos || marker == 0)
        return;
    uint64_t number = 0;
    size_t digits = 0;
    for (size_t i = marker + kVendorMarker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // A twentieth digit rejects the marker. Nineteen digits are at most 9999999999999999999,
        // which still fits 64 bits, so the number cannot overflow.
        if (++digits > kVendorDigits)
            return;
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // Zero covers a marker without digits. The checksum leaves out the one character right before
    // the marker: with the marker at offset 10, the first 9 characters are summed.
    if (number == 0 || VendorChecksum(text.substr(0, marker - 1)) != number)
        return;
    // Both are needed: the flag tells later tests that the content vouches for the message, and
    // clearing removes a rejection made before.
    state.allowedByContent = true;
    context.ClearVerdict(0);
}

void CSpamContentStage::ContentList(SpamCheckState& state, const CStr& text, bool withDetail) const
{
    CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckContent);
    // Evaluating the list is skipped when even its strongest action could no longer change the
    // verdict.
    if (!list || !Applies(list->GetStrongestAction()))
        return;
    CStr reason;
    CStr detail;
    const int result = list->Evaluate(text, &reason, withDetail ? &detail : nullptr, parts.process.GetLog());
    // Only the flag is set here; Gate, ContentChecks and later steps consult it.
    if (result == kSpamCheckAllowed)
        state.allowedByContent = true;
    if (result > kSpamCheckNoMatch)
        context.AddHit(state.hits[kHitContentPhrases], SpamActionFromCheckResult(result), "xtwgxcontbadphrase",
                       reason.data, withDetail ? detail.data : nullptr);
}

void CSpamContentStage::Links(CEmail& email, SpamCheckState& state, SpamContentValues& values,
                              const CStr& content) const
{
    CSpamCheck* urlList = parts.lists.Get(CSpamCheckLists::kCheckURL);
    CSpamCheck* imageList = parts.lists.Get(CSpamCheckLists::kCheckHostedImage);
    CDNSBlockList* blockList = parts.lists.URLBlockList();
    const int32_t phraseAction = settings.Updates().expressionActions[kUpdateURL];
    const int32_t suspicious = settings.Heuristics().actions[kHeuristicSuspiciousURL];
    const int32_t nonMatch = settings.Heuristics().actions[kHeuristicNonMatchURL];
    // The links are parsed once for six tests, so the work is skipped only when none of the six
    // can still apply.
    if (!(urlList && Applies(urlList->GetStrongestAction())) &&
        !(imageList && Applies(imageList->GetStrongestAction())) &&
        !(blockList && Applies(blockList->GetStrongestAction())) && !Applies(suspicious) && !Applies(nonMatch) &&
        !Applies(phraseAction))
        return;
    SpamLinkLists lists;
    lists.domainExceptions = &parts.words.URLDomainExceptions();
    lists.wellKnown = &parts.words.DomainList();
    lists.blockList = blockList;
    lists.properNames = &parts.words.NameStopList();
    lists.urlList = urlList;
    lists.hostedImageList = imageList;
    lists.urlExpressions = parts.lists.Expressions(kUpdateURL);
    lists.phraseAction = phraseAction;
    lists.suspiciousAction = suspicious;
    lists.visibleLinkAction = nonMatch;
    // May be null when the message has no recipient in the field, and CheckLinks is then given a
    // null address.
    const CEmailAddress* firstTo = email.toField.Get(0);
    CheckLinks(lists, state.hits[kHitLinks], content.data, firstTo ? firstTo->GetAddress() : nullptr, values.html,
               values.urlCount, context);
}

void CSpamContentStage::ContentChecks(CEmail& email, SpamCheckState& state, SpamContentValues& values,
                                      CStr& content) const
{
    SpamHitRecords& hits = state.hits;
    const CWordSet& names = parts.words.NameStopList();
    CheckProperNamesBody(hits[kHitProperNamesFirstLine], names, content.data, context);
    // The proper name test above runs before this check; everything below is skipped for an
    // allowed message, or for a decided one that its content cannot rescue.
    if (!(context.IsOpen() || Rescuable(state)) || state.allowedByContent || context.IsAllowed())
        return;
    // A limit of zero or less means no limit. Cutting here bounds the work of every later step,
    // and the terminator must move along because many tests read the text as a C string.
    if (settings.maxUpToBytes > 0 && content.length > settings.maxUpToBytes) {
        content.length = static_cast<int32_t>(settings.maxUpToBytes);
        content.data[content.length] = 0;
    }
    const auto action = [this](SpamHeuristic which) { return settings.Heuristics().actions[which]; };

    if (const char* end = content.FindNoCase("</html")) {
        const char* const stop = content.data + content.length;
        // Skips the seven characters of "</html>", or goes to the end when no more than seven are
        // left, so the pointer stays inside the text.
        const char* after = stop - end > 7 ? end + 7 : stop;
        while (after < stop && IsBlank(static_cast<unsigned char>(*after)))
            ++after;
        // Up to five trailing characters are tolerated and a comment is not counted: "</html>
        // hello" leaves 5 and passes, "</html> hello!" leaves 6 and is hit.
        if (stop - after > 5 && std::strncmp(after, "<!--", 4) != 0)
            context.AddHit(hits[kHitContentAfterHTML], kSpamActionWeight, "xtwgxcontentafterhtml", nullptr, nullptr);
    }
    int looks = 0;
    // Text that was not declared as HTML is treated as such from here on, which also opens the
    // popup and frame tests below.
    if (!values.html && LooksLikeHTML(content, &looks))
        values.html = true;
    if (state.vendor)
        VendorMarker(state, content);
    CheckASCIIArt(hits[kHitASCIIArt], action(kHeuristicASCIIArt), content.data, values.html, context);

    // Called twice: on the text as it came, where phrases in the markup can match, and again after
    // MakePlainText, where phrases formerly split by markup can.
    const auto listAndPhrases = [&] {
        ContentList(state, content, true);
        attachments.ContentPhrases(state, content, "contents");
    };
    listAndPhrases();

    StripMarkup(content);
    // Must come before RemoveComments, which takes away what this test looks at.
    if (context.IsOpen() && action(kHeuristicComments) != kSpamActionNone)
        CheckSuspiciousComment(hits[kHitSuspiciousComment], action(kHeuristicComments), content.data, context);
    RemoveComments(content);
    if (RemoveHiddenSpans(content))
        context.AddHit(hits[kHitFonts], kSpamActionWeight, "xtwgxhidspn", nullptr, nullptr);
    if (context.IsOpen())
        CheckFonts(hits[kHitFonts], action(kHeuristicFonts), content, context);
    if (const char* chain = CheckOriginalMessage(hits[kHitReplyChain], kSpamActionWeight, content.data, context)) {
        CheckChainFresh(hits[kHitFreshReplyChain], kSpamActionWeight, email, chain, context);
        CheckSubjectInChain(hits[kHitSubjectInChain], kSpamActionWeight, email, chain, context);
    }
    CheckProperNamesFooter(hits[kHitProperNamesFooter], names, content.data, context);
    if (Applies(action(kHeuristicImageMaps)))
        CheckImageMaps(hits[kHitImageMaps], action(kHeuristicImageMaps), content.data, context);
    // One pass serves both actions, so either is enough to run it. It also fills the image count
    // and area, which otherwise keep their earlier values.
    if (Applies(action(kHeuristicImages)) || Applies(action(kHeuristicWebBugs)))
        CheckImageTags(hits[kHitWebBug], action(kHeuristicWebBugs), hits[kHitImages], action(kHeuristicImages),
                       content.data, values.imageCount, values.imageArea, context);
    if (values.html) {
        if (Applies(action(kHeuristicWebPopups)))
            CheckPopup(hits[kHitPopup], action(kHeuristicWebPopups), content.data, context);
        if (Applies(action(kHeuristicWebIFrames)))
            CheckIFrame(hits[kHitIFrame], action(kHeuristicWebIFrames), content.data, context);
    }
    // The links are tested while scripts are still in the text; RemoveScripts follows directly.
    Links(email, state, values, content);

    RemoveScripts(content);
    if (Applies(action(kHeuristicBadHTML)))
        CheckBadHTML(hits[kHitBadHTML], action(kHeuristicBadHTML), content.data, context);
    CheckActiveX(hits[kHitActiveX], action(kHeuristicActiveX), content.data, context);
    CStr tableText;
    // ReflowTables stands first on purpose: it fills tableText, which MakePlainText needs even
    // when the action does not apply. With the operands swapped it would be skipped.
    if (ReflowTables(content, tableText) && Applies(action(kHeuristicTableText)))
        context.AddHit(hits[kHitTableLayout], action(kHeuristicTableText), "xtwgxtablenon",
                       "text laid out in table rows detected", nullptr);
    MakePlainText(content, tableText);

    listAndPhrases();
    if (!state.allowedByContent && Applies(action(kHeuristicHashBuster)))
        CheckHashBuster(hits[kHitContentHashBuster], action(kHeuristicHashBuster), "xtwgxconthashbuster", content,
                        context);
    // Five breaks in a row beyond offset 200 end the text that counts: the rest is overwritten
    // with blanks and the length stays. With the breaks at offset 250 of 1000, 750 characters are
    // blanked.
    if (const char* breaks = content.FindNoCase("<BR><BR><BR><BR><BR>"); breaks && breaks - content.data > 200)
        std::memset(const_cast<char*>(breaks), ' ', static_cast<size_t>(content.data + content.length - breaks));
    // References and raw bytes must end up alike, so that "&eacute;" and the byte 0xE9 both become
    // "e" before words are collected.
    content.length = DecodeLatinEntities(content.length, content.data, FoldedEntityBytes());
    for (int32_t i = 0; i < content.length; ++i)
        content.data[i] = static_cast<char>(FoldLatinLetter(static_cast<unsigned char>(content.data[i])));
    // Removing these joins words split by them, so "o-f-f-e-r" is collected as "offer". The
    // terminator is then set again for the shorter text.
    content.length = RemoveCharsOf(content.length, content.data, "\\/-");
    content.data[content.length] = 0;
    if (context.IsOpen())
        AddContentWords(content);
    DownloadedPages(email, state);

    CheckStockTicker(content.data, parts.words.Dictionary(), context);
    if (Applies(action(kHeuristicGappyText)))
        CheckGappyText(hits[kHitContentGappy], action(kHeuristicGappyText), content.data, "xtwgxcontgappy", context);
    if (Applies(action(kHeuristicNumberText)))
        CheckNumericalText(hits[kHitContentNumerical], action(kHeuristicNumberText), content.data, context);
    if (context.IsOpen())
        CheckMoneyExpression(hits[kHitMoney], kSpamActionWeight, content.data, context);

    int32_t folded = 0;
    // Each run of digits becomes a single "9", so "call 555 1234" turns into "call 9 9". This has
    // to follow the number and money tests, which need the real figures. Folding in place works
    // because overwriting the previous character never changes whether it is a digit.
    for (int32_t i = 0; i < content.length; ++i) {
        const bool digit = content.data[i] >= '0' && content.data[i] <= '9';
        if (!digit || i == 0 || content.data[i - 1] < '0' || content.data[i - 1] > '9')
            content.data[folded++] = digit ? '9' : content.data[i];
    }
    content.length = folded;
    content.data[folded] = 0;
    values.contentLength = content.length;
    // Measured after the folding, so "call 5551234567" shrinks to "call 9", 6 characters, and
    // counts as no content.
    if (content.length < 10) {
        values.hasContent = false;
        if (!email.FindFirstAttachment(0)) {
            // So little text could not reach the usual word count; the lower minimum lets the
            // closing stage's Classify still judge the message.
            state.minimumWords = 2;
            context.AddHit(hits[kHitContentMissing], kSpamActionWeight, "xtwgxcontmissafterstrip", nullptr, nullptr);
        }
    }
}

void CSpamContentStage::AddContentWords(const CStr& text) const
{
    context.GetContentWords().AddText(text.data, text.length, kSpamContentWordSeparators, &AgentStopWords(),
                                      &parts.words.NameStopList(), 0, 1, kSpamContentWordFlags, -1);
}

void CSpamContentStage::DownloadedPages(CEmail& email, SpamCheckState& state) const
{
    CSpamURLDownloader* downloader = parts.features.URLDownloader();
    const char* urls = email.metaValues.Get("URLs");
    if (!downloader || !context.IsOpen() || !urls)
        return;
    const std::string_view all(urls);
    // The bound includes the size so that the last item is handled like the others. For "a,b"
    // start goes 0, 2, 4 and the loop ends, as 4 exceeds the size of 3.
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(',', start);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string url(all.substr(start, end - start));
        // Advanced before the tests below, so that each continue moves on to the next address.
        start = end + 1;
        if (url.empty())
            continue;
        const std::string* page = nullptr;
        const int fetched = downloader->Fetch(url, page);
        if (fetched == kURLFailed) {
            if (Applies(settings.Links().urlDownloadFailAction))
                context.AddHit(state.hits[kHitURLDownloadFailed], settings.Links().urlDownloadFailAction,
                               "xtwgxurldown", "Contained URL that could not be downloaded", url.c_str());
            continue;
        }
        // Any other outcome than a fetched page with text passes without a hit; only a failed
        // download is reported.
        if (fetched != kURLFetched || !page || page->empty())
            continue;
        CStr text;
        text.Set(static_cast<int32_t>(page->size()), page->data());
        // The lists see the page with its markup, before the stripping below; only the words are
        // taken from the stripped text.
        if (settings.Links().urlDownloadContentPhrase)
            ContentList(state, text, false);
        attachments.ContentPhrases(state, text, "URL downloaded contents");
        StripMarkup(text);
        RemoveScripts(text);
        RemoveTags(text);
        // The length is set from the result, as AddContentWords goes by the length and would
        // otherwise read past the shortened text.
        text.length = NormalizeWhitespace(text.data);
        AddContentWords(text);
    }
}
