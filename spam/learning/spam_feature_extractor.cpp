/*
 * Turns one message into counted words by running the header, recipient, subject, structure, text
 * and attachment steps of a single run. The steps share one context, which collects the words, and
 * one set of hit records, from which a signature is made at the end. Their order matters: the
 * subject step decides what the text step reports about missing content, and the text step leaves
 * image totals and a text length for the attachment step. Extract picks the context, runs the
 * steps and only then adds the two word tables to the caller's.
 */
#include "spam/learning/spam_feature_extractor.h"

#include "foundation/codecs/latin_entities.h"
#include "foundation/text/search.h"
#include "foundation/text/text_shape.h"
#include "foundation/text/word_set.h"
#include "message/email.h"
#include "message/email_report_detection.h"
#include "message/html_markup.h"
#include "message/word_table.h"
#include "spam/learning/agent_stop_words.h"
#include "spam/checks/attachment_checks.h"
#include "spam/checks/content_mismatch_check.h"
#include "spam/checks/font_checks.h"
#include "spam/checks/header_checks.h"
#include "spam/checks/hit_signature.h"
#include "spam/checks/html_preparation.h"
#include "spam/checks/image_checks.h"
#include "spam/checks/image_part_check.h"
#include "spam/checks/line_tokens.h"
#include "spam/checks/link_checks.h"
#include "spam/checks/markup_checks.h"
#include "spam/checks/message_texts.h"
#include "spam/checks/ngram_checks.h"
#include "spam/checks/proper_name_checks.h"
#include "spam/checks/reply_chain_checks.h"
#include "spam/checks/sender_checks.h"
#include "spam/checks/stock_ticker_check.h"
#include "spam/checks/subject_checks.h"
#include "spam/checks/table_reflow.h"
#include "spam/checks/text_char_sets.h"
#include "spam/checks/text_pattern_checks.h"
#include "spam/english_dictionary.h"
#include "spam/learning/ngram_matcher.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_lists.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_feature_parts.h"
#include "spam/spam_hit_records.h"
#include "spam/spam_verdict.h"
#include "spam/spam_word_lists.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Passed wherever a check here takes an action, so the action never comes from the user's
// settings.
constexpr int32_t kExtractorWeight = kSpamActionWeight;

// Whether the message's stored name or path asks that its text is not
// learnt.
bool NamedUntrained(CEmail& email)
{
    // The search is case-sensitive and matches anywhere, so a folder in the path counts as well:
    // "mail/bayesuntrain/1.eml" gives true. A null name or path does not match.
    const char* id = email.GetId();
    const char* path = email.GetPath();
    return (id && std::strstr(id, "bayesuntrain")) || (path && std::strstr(path, "bayesuntrain"));
}

// The per-call state of one extraction: the context, the hit records and
// what the parts lend.
class CFeatureRun {
public:
    // context is reset: the run starts from its empty state.
    CFeatureRun(const SpamCheckParts* parts, CEmail& email, int32_t textLimit, CSpamContext& context)
        : context(context), parts(parts), email(email), textLimit(textLimit),
          names(parts ? &parts->words.NameStopList() : nullptr)
    {
        // The context may be the thread's own and still hold the previous message's words, which
        // would otherwise be counted for this one too.
        context.Reset();
    }

    void Run();
    // Public because Extract reads the word tables from it after Run.
    CSpamContext& context;

private:
    // Null without parts, so callers test the result before they evaluate the list.
    CSpamCheck* List(CSpamCheckLists::CheckList which) const { return parts ? parts->lists.Get(which) : nullptr; }
    // Takes a pointer to the settings member to read; without parts each threshold is 0, which
    // goes together with a null matcher.
    int32_t Setting(int32_t(SpamPatternSettings::*field)) const
    {
        return parts ? parts->settings.Patterns().*field : 0;
    }
    // For checks that need a set by reference; steps that accept null are given the names pointer
    // itself.
    const CWordSet& Names() const { return names ? *names : EmptyNames(); }
    const CWordSet& Dictionary() const { return parts ? parts->words.Dictionary() : PlainDictionary(); }
    static const CWordSet& PlainDictionary()
    {
        // Built on the first call and then shared by all threads; the language makes that first
        // initialisation thread-safe.
        static const CEnglishDictionary dictionary;
        return dictionary;
    }
    static const CWordSet& EmptyNames()
    {
        static const CWordSet empty(1);
        return empty;
    }
    // The sender tests of a From or envelope address.
    void SenderTests(const CEmailAddress& address);
    void HeaderAndSenderWords();
    void Recipients();
    void Subject();
    void Structure();
    // The working text from the message's texts; false when there is none
    // and the text steps are skipped.
    void Texts();
    void WorkingText(CStr& text);
    void Attachments();

    const SpamCheckParts* parts;
    CEmail& email;
    // Limits only the bytes that are split into words; the checks still read the whole text.
    const int32_t textLimit;
    const CWordSet* names;
    // One record per kind of hit, though several checks may share a record, as the font check and
    // the hidden spans do.
    SpamHitRecords hits;
    // Set by Structure from the headers; WorkingText can only turn it on, when the text itself
    // looks like HTML.
    bool htmlFlag = false;
    bool hasSubject = false;
    // This total and the area go through the image tags of the text first and the image parts
    // after, so the final area check covers both.
    int32_t imageCount = 0;
    int64_t areaSum = 0;
    int32_t linkedImageCount = 0;
    // Length of the cleaned plain text; stays 0 when the message has no working text.
    int32_t workingLength = 0;
};

// Runs for the From address and again for a differing envelope sender, so a Reply-To address can
// be compared with both.
void CFeatureRun::SenderTests(const CEmailAddress& address)
{
    const char* text = address.GetAddress();
    // Copied into a string of its own because the numerical check needs a terminated C string.
    std::string local(address.GetLocalPart());
    const char* domain = address.GetDomain();
    CheckSenderNumerical(hits[kHitSenderNumerical], kExtractorWeight, local.c_str(), domain, context);
    CheckSenderStrange(hits[kHitSenderStrange], kExtractorWeight, local, context);
    CheckSenderNGram(hits[kHitSenderNGram], kExtractorWeight, text, Setting(&SpamPatternSettings::senderMatchThreshold),
                     parts ? parts->features.SenderMatcher() : nullptr, context);
    const CEmailAddress* replyTo = email.replyToField.Get();
    if (replyTo && replyTo->GetAddress() && *replyTo->GetAddress())
        CheckSenderReplyTo(hits[kHitSenderReplyTo], kExtractorWeight, replyTo->GetAddress(), text, context);
}

void CFeatureRun::HeaderAndSenderWords()
{
    email.AddHeaderWords(&context.GetContentWords(), &context.GetWords(), &AgentStopWords(), names);

    const CEmailAddress* from = email.fromField.Get();
    const char* fromText = from ? from->GetAddress() : nullptr;
    // The From tests need both an address and a display name; a bare address is not tested here.
    if (from && fromText && *fromText && from->GetDisplayName() && *from->GetDisplayName()) {
        CheckProperNamesFrom(hits[kHitProperNamesFrom], Names(), from->GetDisplayName(), context);
        CheckSenderUndisclosed(hits[kHitSenderUndisclosed], kExtractorWeight, fromText, from->GetDisplayName(), context);
        SenderTests(*from);
    }

    const CEmailAddress* sender = email.envelope.GetSender();
    const char* senderText = sender ? sender->GetAddress(true) : "";
    if (!senderText)
        senderText = "";
    // The comparison is exact, so an envelope sender that differs from the From address only in
    // case is still tested. When both are missing they count as equal, and no blank sender is
    // reported.
    if (std::strcmp(senderText, fromText ? fromText : "") == 0)
        return;
    CheckSenderUndisclosed(hits[kHitSenderUndisclosed], kExtractorWeight, senderText, senderText, context);
    if (!*senderText) {
        // Bounces and automatic replies normally travel with an empty envelope sender, so a blank
        // one says nothing about them.
        if (!IsOutOfOffice(email) && !IsNDR(email, kNDRSubject))
            context.AddHit(hits[kHitSenderBlank], kExtractorWeight, "xtwgxsenderblank", nullptr, nullptr);
        return;
    }
    // sender cannot be null here, since a non-empty text can only have come from it.
    SenderTests(*sender);
}

void CFeatureRun::Recipients()
{
    int32_t counted = 0;
    int32_t sameFirst = 0;
    int32_t differing = 0;
    char first = 0;
    // To comes before Cc, so the first letter that the others are compared with is that of the
    // first To address, if there is one.
    for (CEmailAddressListField* field : {&email.toField, &email.ccField}) {
        const int32_t count = field->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            CEmailAddress* address = field->Get(i);
            if (!address)
                continue;
            const char* display = address->GetDisplayName();
            // Runs before the address is tested, so a name without an address still has its proper
            // names checked.
            CheckProperNamesTo(hits[kHitProperNamesTo], Names(), display ? display : "", context);
            const char* text = address->GetAddress();
            if (!text || !*text)
                continue;
            // The first address only supplies the letter and is not counted in sameFirst, which
            // can therefore reach counted - 1 at most.
            if (counted == 0)
                first = text[0];
            else if (text[0] == first)
                ++sameFirst;
            ++counted;
            // A display name that merely repeats the address does not count as a real name.
            if (display && *display && std::strcmp(display, text) != 0)
                ++differing;
            if (StrFindNoCaseSz(text, "Undisclosed") || (display && StrFindNoCaseSz(display, "Undisclosed")))
                context.AddHit(hits[kHitUndisclosedRecipients], kExtractorWeight, "xtwgxundisclosedrecipients", nullptr,
                               nullptr);
        }
    }
    if (counted == 0)
        context.AddHit(hits[kHitNoRecipients], kExtractorWeight, "xtwgxnorecipients", nullptr, nullptr);
    if (counted > 4) {
        // The product is cut to a whole number: of 5 addresses all 4 others must share the first
        // letter, while of 6 the limit 4.8 becomes 4, so one of the 5 others may differ. The group
        // test is tried only when this one fails, and needs more than half, for example 3 of 5.
        if (sameFirst >= static_cast<int32_t>(0.8 * counted))
            context.AddHit(hits[kHitSimilarRecipients], kExtractorWeight, "xtwgxsimilarrecipients", nullptr, nullptr);
        else if (differing * 2 > counted)
            context.AddHit(hits[kHitGroupRecipients], kExtractorWeight, "xtwgxgrouprecipients", nullptr, nullptr);
    }
    CheckRecipientsDisplayed(hits[kHitRecipientsDisplayed], email, context);
    CheckRecipientsNoMatch(hits[kHitRecipientsNoMatch], email, context);
    CheckReferencesWithoutMailer(hits[kHitReferencesWithoutMailer], kExtractorWeight, email, context);
}

void CFeatureRun::Subject()
{
    const char* subject = email.subjectField.GetText(nullptr);
    // Kept for Texts, which reports missing content only when the subject is missing too.
    hasSubject = subject && *subject;
    if (!hasSubject) {
        context.AddHit(hits[kHitSubjectMissing], kExtractorWeight, "xtwgxsubjmissing", nullptr, nullptr);
        return;
    }
    // The normalised copy serves only the shape words at the end; the checks in between read the
    // subject as it was sent.
    CStr normalised(subject);
    CEmailAddress recipient(email.envelope.GetRecipientCount() > 0 ? email.envelope.GetRecipient(0) : "", nullptr);
    if (NormaliseSubject(recipient, normalised) == 1)
        context.AddHit(hits[kHitSubjectPhrases], kExtractorWeight, "xtwgxsubjemail", nullptr, nullptr);
    CheckSubjectSpaces(hits[kHitSubjectSpaces], kExtractorWeight, 6, subject, context);
    CheckSubjectNonAlpha(hits[kHitSubjectNonAlpha], kExtractorWeight, 7, subject, context);
    CheckSubjectPunctuation(hits[kHitSubjectPunctuation], kExtractorWeight, subject, context);
    // A separate copy for the check that takes a string object, so the checks after it still read
    // the field's own text.
    CStr busted(subject);
    CheckHashBuster(hits[kHitSubjectHashBuster], kExtractorWeight, "xtwgxsubjhashbuster", busted, context);
    CheckGappyText(hits[kHitSubjectGappy], kExtractorWeight, subject, "xtwgxsubjgappy", context);
    CheckNumericalText(hits[kHitSubjectNumerical], kExtractorWeight, subject, context);
    if (CSpamCheck* list = List(CSpamCheckLists::kCheckSubject);
        list && list->Evaluate(subject, nullptr, nullptr, nullptr) > 1)
        context.AddHit(hits[kHitSubjectPhrases], kExtractorWeight, "xtwgxsubjbadphrase", nullptr, nullptr);
    CheckStockTicker(subject, Dictionary(), context);
    // The shape words of the normalised subject, as the per-message check
    // takes them.
    AddSubjectShapeTokens(normalised.data ? normalised.data : "", context);
}

void CFeatureRun::Structure()
{
    CheckHeaders(hits[kHitHeaders], email, nullptr, kExtractorWeight, true, context);
    CheckMailer(hits[kHitMailer], email, nullptr, true, context);
    // A message with parts counts as HTML even when its own content type does not say so.
    htmlFlag = email.contentType.IsHTML() || email.HasParts(0);
    CheckMissingContentPart(hits[kHitMissingContentPart], email, context);
    CheckRepeatContentType(hits[kHitRepeatContentType], email, context);
    if (IsEntirelyBase64(email))
        context.AddHit(hits[kHitBase64], kExtractorWeight, "xtwgxbaseencode", nullptr, nullptr);
    CheckBoundaryNGram(hits[kHitBoundaryNGram], kExtractorWeight, email.contentType.GetBoundary(),
                       Setting(&SpamPatternSettings::contentMatchThreshold),
                       parts ? parts->features.ContentMatcher() : nullptr, context);
    AddLineTokens(email, context);
}

// Edits text in place from markup to plain words, so the order is part of the logic: each check
// must run before the step that removes what it looks for.
void CFeatureRun::WorkingText(CStr& text)
{
    int looks = 0;
    if (LooksLikeHTML(text, &looks))
        htmlFlag = true;
    CheckProperNamesBody(hits[kHitProperNamesFirstLine], Names(), text.data, context);
    if (const char* end = text.FindNoCase("</html")) {
        int32_t after = 0;
        // Skips the six characters of "</html", so the closing ">" is counted as well. "</html>
        // Hello" gives 6 and a hit, "</html> Hell" gives 5 and none.
        for (const char* p = end + 6; p < text.data + text.length; ++p)
            after += IsBlank(static_cast<unsigned char>(*p)) ? 0 : 1;
        if (after > 5)
            context.AddHit(hits[kHitContentAfterHTML], kExtractorWeight, "xtwgxcontentafterhtml", nullptr, nullptr);
    }
    FlattenHTMLBreaks(text);
    RemoveEmptyMarkers(text);
    // Must come before RemoveComments, which would leave it nothing to find.
    CheckSuspiciousComment(hits[kHitSuspiciousComment], kExtractorWeight, text.data, context);
    // Reads the text while its style blocks are still in place.
    CheckFonts(hits[kHitFonts], kExtractorWeight, text, context);
    RemoveStyleBlocks(text);
    RemoveFrames(text);
    RemoveInputTags(text);
    RemoveComments(text);
    if (RemoveHiddenSpans(text))
        context.AddHit(hits[kHitFonts], kExtractorWeight, "xtwgxhidspn", nullptr, nullptr);
    // The two follow-up checks need the chain found here, so they are skipped when there is none.
    if (const char* chain = CheckOriginalMessage(hits[kHitReplyChain], kExtractorWeight, text.data, context)) {
        CheckChainFresh(hits[kHitFreshReplyChain], kExtractorWeight, email, chain, context);
        CheckSubjectInChain(hits[kHitSubjectInChain], kExtractorWeight, email, chain, context);
    }
    CheckProperNamesFooter(hits[kHitProperNamesFooter], Names(), text.data, context);
    CheckImageMaps(hits[kHitImageMaps], kExtractorWeight, text.data, context);
    // Image tags have to be counted while the text still has its markup; MakePlainText comes
    // later.
    CheckImageTags(hits[kHitWebBug], kExtractorWeight, hits[kHitImages], kExtractorWeight, text.data, imageCount, areaSum, context);
    if (htmlFlag) {
        CheckPopup(hits[kHitPopup], kExtractorWeight, text.data, context);
        CheckIFrame(hits[kHitIFrame], kExtractorWeight, text.data, context);
    }
    // Without parts the exception, domain, name and image lists all stay null, and the links are
    // checked without them.
    SpamLinkLists links;
    links.domainExceptions = parts ? &parts->words.URLDomainExceptions() : nullptr;
    links.wellKnown = parts ? &parts->words.DomainList() : nullptr;
    links.properNames = names;
    links.hostedImageList = List(CSpamCheckLists::kCheckHostedImage);
    links.phraseAction = kExtractorWeight;
    links.suspiciousAction = kExtractorWeight;
    links.visibleLinkAction = kExtractorWeight;
    const CEmailAddress* firstTo = email.toField.Get(0);
    // Also supplies the linked image count that Attachments hands to the area check.
    CheckLinks(links, hits[kHitLinks], text.data, firstTo ? firstTo->GetAddress() : nullptr, htmlFlag,
               linkedImageCount, context);
    if (CSpamCheck* list = List(CSpamCheckLists::kCheckContent);
        list && list->Evaluate(text, nullptr, nullptr, nullptr) > 1)
        context.AddHit(hits[kHitContentPhrases], kExtractorWeight, "xtwgxcontbadphrase", nullptr, nullptr);
    CheckStockTicker(text.data, Dictionary(), context);
    // Scripts stay until here, so the popup and link checks above have read the text with them.
    RemoveScripts(text);
    CheckBadHTML(hits[kHitBadHTML], kExtractorWeight, text.data, context);
    CheckActiveX(hits[kHitActiveX], kExtractorWeight, text.data, context);
    CStr tableText;
    if (ReflowTables(text, tableText))
        context.AddHit(hits[kHitTableLayout], kExtractorWeight, "xtwgxtablenon", nullptr, nullptr);
    // From here on the text is plain, so a check that needs tags belongs above this line.
    MakePlainText(text, tableText);
    CheckHashBuster(hits[kHitContentHashBuster], kExtractorWeight, "xtwgxconthashbuster", text, context);
    // Both edits work inside the buffer and return the new length. Dropping slashes and hyphens
    // joins split words before they are counted: "ch-eap" becomes "cheap".
    text.length = DecodeLatinEntities(text.length, text.data, nullptr);
    text.length = RemoveCharsOf(text.length, text.data, "\\/-");
    // The checks below read the text as a C string, so the end must be marked again at the new
    // length.
    text.data[text.length] = 0;
    // Skips only the words of the text; header words and the checks' words are still learnt. With
    // a limit of 1024, a text of 3000 bytes gives words from its first 1024, and the cut may fall
    // inside a word.
    if (!NamedUntrained(email))
        context.GetWords().AddText(text.data, std::min(text.length, textLimit), kSpamContentWordSeparators,
                                   &AgentStopWords(), names, 0, 1, kSpamContentWordFlags, -1);
    CheckGappyText(hits[kHitContentGappy], kExtractorWeight, text.data, "xtwgxcontgappy", context);
    CheckNumericalText(hits[kHitContentNumerical], kExtractorWeight, text.data, context);
    CheckMoneyExpression(hits[kHitMoney], kExtractorWeight, text.data, context);
    workingLength = text.length;
    // Counts characters with each run of digits taken as one, so that a long number does not pass
    // for content. "Call 5551234" gives 6 and counts as missing, "Call 5551234 now" gives 10 and
    // does not.
    int32_t folded = 0;
    for (int32_t i = 0; i < text.length; ++i) {
        const bool digit = text.data[i] >= '0' && text.data[i] <= '9';
        // The test for i == 0 comes first, so the byte before the buffer is never read.
        if (!digit || i == 0 || text.data[i - 1] < '0' || text.data[i - 1] > '9')
            ++folded;
    }
    // An attachment excuses a nearly empty text.
    if (folded < 10 && !email.FindFirstAttachment(0))
        context.AddHit(hits[kHitContentMissing], kExtractorWeight, "xtwgxcontmissafterstrip", nullptr, nullptr);
}

void CFeatureRun::Texts()
{
    CStr html;
    CStr plain;
    int32_t nesting = 0;
    const bool multipart = GetContentTexts(email, html, plain, nesting);
    CStr working;
    if (multipart) {
        // Only depths 3 to 5 give a word, for example "xtwgxcrecur4" for 4. It is counted
        // directly, without a hit record.
        if (nesting >= 3 && nesting <= 5) {
            CStr word;
            word.Format("xtwgxcrecur%ld", static_cast<long>(nesting));
            context.GetWords().Increment(word.data, 1);
        }
        // A table just for comparing the two texts, dropped at the end of this block.
        CWordTable scratch(64);
        CheckContentMismatch(hits[kHitContentMismatch], kExtractorWeight, html, plain, scratch, &AgentStopWords(), context);
    }
    // The HTML text is preferred and the plain one used only without it. The move takes the text
    // away, so it must follow the mismatch check, which reads both.
    working.MoveFrom(html.length ? html : plain);
    if (working.length)
        WorkingText(working);
    else if (!hasSubject)
        context.AddHit(hits[kHitContentMissing], kExtractorWeight, "xtwgxcontentmissing", nullptr, nullptr);
}

void CFeatureRun::Attachments()
{
    CSpamCheck* list = List(CSpamCheckLists::kCheckAttachment);
    // Image parts are asked for as well; without a list the loop still visits each part for its
    // image figures.
    for (CMimeMessage* part = email.FindFirstAttachment(kAttachImages); part;
         part = email.FindNextAttachment(part, kAttachImages)) {
        CheckImagePart(hits[kHitImages], *part, kExtractorWeight, kExtractorWeight, kExtractorWeight, imageCount, areaSum, context);
        const char* extension = part->GetAttachmentExtension();
        if (list && extension && list->Evaluate(extension, nullptr, nullptr, nullptr) > 1) {
            context.AddHit(hits[kHitAttachmentTypes], kExtractorWeight, "xtwgxattachments", nullptr, nullptr);
            // One match is enough for the hit, and the parts after it are not added to the image
            // totals.
            break;
        }
    }
    // Needs the totals of the text and of the parts, so it runs after the loop and after Texts.
    CheckImageArea(hits[kHitImages], kExtractorWeight, imageCount, areaSum, linkedImageCount, workingLength, context);
    CheckAttachmentTypes(hits[kHitAttachmentTypes], kExtractorWeight, email, context);
    CheckEmailAttached(hits[kHitEmailAttached], kExtractorWeight, email, context);
    CheckDaylight(hits[kHitDaylight], email, context);
}

void CFeatureRun::Run()
{
    HeaderAndSenderWords();
    Recipients();
    Subject();
    Structure();
    Texts();
    Attachments();
    // Must stay last: a hit recorded after this call would not be in the signature.
    AddHitSignature(hits, context.GetWords());
}

// The context an extraction runs in: the thread's own, kept from one
// extraction to the next so that its word tables keep their buckets and
// pool, or a fresh one while the thread's is in use.
class CRunContext {
public:
    CRunContext()
    {
        // The flag belongs to the thread, so no lock is needed. It is already set when an
        // extraction starts inside another on the same thread; sharing the context would let the
        // inner reset wipe the outer run's words.
        if (threadContextBusy) {
            own = std::make_unique<CSpamContext>();
            return;
        }
        threadContextBusy = true;
    }
    ~CRunContext()
    {
        // Only the object that took the thread's context gives it back; one with its own context
        // must leave the flag set for the outer run.
        if (!own)
            threadContextBusy = false;
    }
    // A copy would clear the flag a second time, perhaps while another run holds the context.
    CRunContext(const CRunContext&) = delete;
    CRunContext& operator=(const CRunContext&) = delete;

    CSpamContext& Get() { return own ? *own : threadContext; }

private:
    static thread_local CSpamContext threadContext;
    static thread_local bool threadContextBusy;
    // Null means that the thread's context is in use by this object.
    std::unique_ptr<CSpamContext> own;
};

thread_local CSpamContext CRunContext::threadContext;
thread_local bool CRunContext::threadContextBusy = false;

}  // namespace

CSpamFeatureExtractor::CSpamFeatureExtractor(const SpamCheckParts* parts) : parts(parts) {}

void CSpamFeatureExtractor::Extract(CEmail& email, int32_t textLimit, CWordTable* contentWords,
                                    CWordTable* messageWords) const
{
    // Declared before the run, so it outlives the run that refers to it.
    CRunContext context;
    CFeatureRun run(parts, email, textLimit, context.Get());
    run.Run();
    // The caller's tables are touched only now, after all steps have finished.
    if (contentWords)
        contentWords->AddTable(run.context.GetContentWords());
    if (messageWords)
        messageWords->AddTable(run.context.GetWords());
}
