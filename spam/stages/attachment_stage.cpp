/*
 * Judges a message by what is attached to it: file names, text drawn from documents and archives,
 * images, and attachments without any body text. One walk over the attachments decodes a limited
 * part of each, tests it against the check list and the downloaded phrases, and adds its words to
 * the context's word table. Later steps depend on what earlier ones leave in the shared content
 * values and state, so the image walk must precede the area test and the attachment-only test must
 * come last. A match that allows the message cuts the remaining work short.
 */
#include "spam/stages/attachment_stage.h"

#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/html_markup.h"
#include "message/mime_content_type.h"
#include "message/word_table.h"
#include "spam/learning/agent_stop_words.h"
#include "spam/checks/archive_attachment.h"
#include "spam/checks/attachment_text.h"
#include "spam/checks/image_checks.h"
#include "spam/checks/image_part_check.h"
#include "spam/checks/phrase_list_check.h"
#include "spam/checks/text_char_sets.h"
#include "spam/checks/pdf_text_converter.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_lists.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"
#include "spam/spam_word_lists.h"

#include <strings.h>

#include <algorithm>
#include <string>

namespace {

// What marks a link inside a PDF document.
constexpr std::string_view kPdfLinkMarker = "obj<</URI(";

// The first decoded bytes of part that the attachment tests examine.
CStr ExaminedBytes(CMimeMessage& part)
{
    CStr bytes;
    // Each piece is trimmed to the room left, and returning false ends the reading. With 10 bytes
    // of room and a piece of 4000, 10 are appended and no further piece is asked for, so a large
    // attachment is not decoded in full.
    part.ReadDecodedPieces(CSpamAttachmentStage::kExaminedBytes, [&](const CStr& piece) {
        bytes.Append(std::min(piece.length, CSpamAttachmentStage::kExaminedBytes - bytes.length), piece.data);
        return bytes.length < CSpamAttachmentStage::kExaminedBytes;
    });
    return bytes;
}

// The extension is expected with its dot and may be in either case; form data files take the same
// path as PDF documents.
bool IsPdfExtension(const char* extension)
{
    return strcasecmp(extension, ".pdf") == 0 || strcasecmp(extension, ".fdf") == 0;
}

}  // namespace

SpamAttachmentStageParts SpamAttachmentStageParts::Of(const SpamCheckParts& parts)
{
    return {parts.settings, parts.context, parts.lists, parts.words, parts.process};
}

CSpamAttachmentStage::CSpamAttachmentStage(const SpamAttachmentStageParts& parts)
    : parts(parts), context(parts.context), settings(parts.settings)
{
}

bool CSpamAttachmentStage::Applies(int32_t action) const
{
    return context.ShouldApply(action);
}

CSpamCheck* CSpamAttachmentStage::JudgingList() const
{
    // A list that can allow is returned even when none of its actions applies any longer, because
    // an allow match can still change the outcome. The answer depends on the context, so callers
    // ask again instead of keeping the pointer across tests.
    CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckAttachment);
    return list && (list->HasAllow() || Applies(list->GetStrongestAction())) ? list : nullptr;
}

void CSpamAttachmentStage::Run(CEmail& email, SpamCheckState& state, SpamContentValues& values) const
{
    const int32_t* actions = settings.Heuristics().actions;
    // An already allowed message skips this walk. The values.pdf and values.zip flags are set only
    // there, so without it AttachmentOnly sees neither kind unless the caller had set them.
    if ((Applies(actions[kHeuristicImages]) || Applies(actions[kHeuristicImageAttachments]) ||
         Applies(actions[kHeuristicImageTypes]) || JudgingList()) &&
        !context.IsAllowed())
        AttachmentTexts(email, state, values);
    // Must run before CheckImageArea, which judges the image count and area gathered here, and
    // after the walk above, whose allowedByContent flag can stop it.
    ImageAttachments(email, state, values);
    AttachedEmails(email, state);
    if (Applies(actions[kHeuristicImages]))
        CheckImageArea(state.hits[kHitImages], actions[kHeuristicImages], values.imageCount, values.imageArea,
                       values.urlCount, values.contentLength, context);
    // Comes last because it reads the kind flags that the two attachment walks set.
    AttachmentOnly(state, values);
}

void CSpamAttachmentStage::AttachmentTexts(CEmail& email, SpamCheckState& state, SpamContentValues& values) const
{
    for (CMimeMessage* part = email.FindFirstAttachment(0); part; part = email.FindNextAttachment(part, 0)) {
        // Worked out anew for each part, since a hit on the previous part may mean that an action
        // no longer applies.
        const int32_t urlAction = settings.Updates().expressionActions[kUpdateURL];
        const int32_t contentAction = settings.Updates().expressionActions[kUpdateContent];
        const bool urlPhrases = parts.lists.Expressions(kUpdateURL) && urlAction != 0 && Applies(urlAction);
        const bool contentPhrases =
            parts.lists.Expressions(kUpdateContent) && contentAction != 0 && Applies(contentAction);
        // With no list and no phrases left to judge by, the remaining parts are not even decoded.
        if (!JudgingList() && !urlPhrases && !contentPhrases)
            break;
        const char* extension = part->GetAttachmentExtension();
        // The extension includes its dot, so a lone "." is treated like a missing name.
        if (!extension || !extension[1]) {
            const int32_t action = settings.Heuristics().actions[kHeuristicAttachNameMissing];
            if (Applies(action))
                context.AddHit(state.hits[kHitAttachmentNameMissing], action, "xtwgxatchname",
                               "attachment missing name", nullptr);
        } else {
            CStr body = ExaminedBytes(*part);
            if (IsPdfExtension(extension)) {
                // Set before the conversion is tried, so a PDF that yields no text still counts as
                // one in AttachmentOnly.
                values.pdf = true;
                PdfAttachment(state, body);
            } else if (strcasecmp(extension, ".zip") == 0) {
                values.zip = true;
                ZipAttachment(state, body);
            } else if (strcasecmp(extension, ".rar") == 0) {
                // No content value records a RAR, so AttachmentOnly has no case for a message
                // holding just that.
                RarAttachment(state, body);
            } else {
                DocumentAttachment(state, extension, body);
            }
        }
        // Asked again because the content tests just above may have changed the context since the
        // start of this round.
        CSpamCheck* list = JudgingList();
        const char* name = part->GetFileName();
        if (!list || !name || !*name)
            continue;
        CStr reason;
        // The whole file name is matched here, whereas entries in a zip and files inside attached
        // emails are matched by extension alone.
        const int result = list->Evaluate(name, &reason, nullptr, parts.process.GetLog());
        const int32_t action = SpamActionFromCheckResult(result);
        // An allow match ends the walk at once; allowedByContent also keeps ImageAttachments from
        // testing any image.
        if (result == kSpamCheckAllowed) {
            context.SetAllowed(reason.data);
            state.allowedByContent = true;
            break;
        }
        if (result > kSpamCheckAllowed && Applies(action))
            context.AddHit(state.hits[kHitAttachmentLists], action, "xtwgxattachments", reason.data, nullptr);
    }
}

void CSpamAttachmentStage::ContentPhrases(SpamCheckState& state, const CStr& text, const char* place) const
{
    // Shared by the PDF, zip and document paths. The place text tells the phrase check where the
    // words were found, so each caller passes its own.
    const int32_t action = settings.Updates().expressionActions[kUpdateContent];
    CRuleExpr* phrases = parts.lists.Expressions(kUpdateContent);
    if (action != kSpamActionNone && phrases && Applies(action))
        CheckPhraseList(state.hits[kHitContentPhrases], action, "xtwgxcontbadphrase", "Internet updated phrases",
                        place, phrases, text.data, context);
}

void CSpamAttachmentStage::AddAttachmentWords(const CStr& text) const
{
    // Takes the same separators and name stop list for every kind of attachment, so words from a
    // PDF and from a zipped document enter the table alike.
    context.GetWords().AddText(text.data, text.length, kSpamContentWordSeparators, &AgentStopWords(),
                               &parts.words.NameStopList(), 0, 1, kWordMarkCapitals, -1);
}

void CSpamAttachmentStage::PdfAttachment(SpamCheckState& state, CStr& body) const
{
    const PdfConverterSettings converter = PdfConverterSettings::From(settings.Attachments());
    // Without a usable converter nothing is done, and that includes the link search below, which
    // itself needs no conversion.
    if (!PdfConverterAvailable(converter) || body.length == 0)
        return;
    const int32_t urlAction = settings.Updates().expressionActions[kUpdateURL];
    // Links are looked for in the raw bytes, so this must come before PdfToText replaces body with
    // plain text, where the marker would no longer be found.
    if (CRuleExpr* urls = parts.lists.Expressions(kUpdateURL)) {
        const std::string_view bytes(body.data, static_cast<size_t>(body.length));
        // The action is tested before each link, so the search stops as soon as a hit makes it
        // pointless.
        for (size_t at = bytes.find(kPdfLinkMarker); at != std::string_view::npos && Applies(urlAction);
             at = bytes.find(kPdfLinkMarker, at + 1)) {
            // The link runs from the end of the marker to the next closing parenthesis. For
            // "obj<</URI(abc)" found at 0, start is 10 and end is 13, giving "abc". If no
            // parenthesis follows, as when the examined bytes end inside a link, the rest of the
            // bytes is taken.
            const size_t start = at + kPdfLinkMarker.size();
            const size_t end = bytes.find(')', start);
            const std::string link(bytes.substr(start, end == std::string_view::npos ? end : end - start));
            CheckPhraseList(state.hits[kHitPdfURLPhrases], urlAction, "xtwgxurlbadphrase",
                            "Internet updated URL phrases", "PDF contents", urls, link.c_str(), context);
        }
    }
    if (!PdfToText(converter, body))
        return;
    ContentPhrases(state, body, "PDF contents");
    AddAttachmentWords(body);
}

bool CSpamAttachmentStage::ReadFirstEntry(ArchiveKind kind, const CStr& body, ArchiveEntry& entry,
                                          bool& readWhole) const
{
    // An empty body counts as unreadable without calling the reader.
    const ArchiveAttachmentResult read =
        body.length ? ReadArchiveAttachment(kind, body, settings.Attachments().attachmentExtractBytes, entry)
                    : kArchiveUnreadable;
    if (read == kArchiveUnreadable) {
        // The same token is counted for either archive kind, so a broken RAR also appears under
        // this name.
        context.GetWords().Increment("xtwgxbadzip", 1);
        return false;
    }
    // False means that the entry's name can be used but its data must not be taken as complete;
    // ZipAttachment then stops after the name test.
    readWhole = read == kArchiveEntryRead;
    return true;
}

void CSpamAttachmentStage::ZipAttachment(SpamCheckState& state, CStr& body) const
{
    ArchiveEntry entry;
    bool readWhole = false;
    if (!ReadFirstEntry(ArchiveKind::Zip, body, entry, readWhole))
        return;
    // Takes the last dot onward: "report.final.pdf" gives ".pdf", and a name without a dot gives
    // an empty extension.
    const size_t dot = entry.name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : entry.name.substr(dot);
    // Fetched directly instead of through JudgingList, so the entry is evaluated even when no
    // action applies, and an allow match is still noticed.
    if (CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckAttachment)) {
        const int result = list->Evaluate(extension.c_str(), nullptr, nullptr, parts.process.GetLog());
        const int32_t action = SpamActionFromCheckResult(result);
        if (result > kSpamCheckNoMatch && Applies(action))
            context.AddHit(state.hits[kHitAttachmentLists], action, "xtwgxattachments",
                           "forbidden file was attached in a zip", entry.name.c_str());
        // Sets only the flag, not the context's verdict: the walk over the attachments goes on,
        // but ImageAttachments will test no image.
        if (result == kSpamCheckAllowed)
            state.allowedByContent = true;
    }
    if (!readWhole || entry.data.length == 0)
        return;
    // A zipped PDF is judged by its converted text only; the raw link search of PdfAttachment is
    // not made for it.
    if (IsPdfExtension(extension.c_str())) {
        if (!PdfToText(PdfConverterSettings::From(settings.Attachments()), entry.data))
            return;
        ContentPhrases(state, entry.data, "PDF contents");
    } else {
        if (!ExtractAttachmentText(extension.c_str(), entry.data, false))
            return;
        // Phrases are matched while the tags are still in the text, and only then are the tags
        // removed for the word table. Swapping the steps would hide phrases that lie within
        // markup.
        ContentPhrases(state, entry.data, "ZIP contents");
        RemoveTags(entry.data);
    }
    AddAttachmentWords(entry.data);
}

void CSpamAttachmentStage::RarAttachment(SpamCheckState& state, CStr& body) const
{
    ArchiveEntry entry;
    // Filled in by ReadFirstEntry but not used afterwards, since a RAR is judged by its entry's
    // name and its data is never examined.
    bool readWhole = false;
    if (!ReadFirstEntry(ArchiveKind::Rar, body, entry, readWhole))
        return;
    CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckAttachment);
    if (!list)
        return;
    const int result = list->Evaluate(entry.name.c_str(), nullptr, nullptr, parts.process.GetLog());
    // A name the list does not know becomes a word in the table, so it can still count as
    // evidence; a known name either allows or adds a hit.
    if (result == kSpamCheckNoMatch)
        context.GetWords().Increment(entry.name.c_str(), 1);
    else if (result == kSpamCheckAllowed)
        state.allowedByContent = true;
    else
        context.AddHit(state.hits[kHitAttachmentLists], SpamActionFromCheckResult(result), "xtwgxattachments",
                       "forbidden file was attached in a rar", entry.name.c_str());
}

void CSpamAttachmentStage::DocumentAttachment(SpamCheckState& state, const char* extension, CStr& body) const
{
    // The extension chooses how the text is extracted, and body is replaced by the result. When no
    // text can be had, neither phrases nor words are taken.
    if (body.length == 0 || !ExtractAttachmentText(extension, body, false))
        return;
    ContentPhrases(state, body, "attachment contents");
    RemoveTags(body);
    AddAttachmentWords(body);
}

void CSpamAttachmentStage::ImageAttachments(CEmail& email, SpamCheckState& state, SpamContentValues& values) const
{
    CMimeMessage* first = email.FindFirstAttachment(kAttachImages);
    if (!first)
        return;
    // Only the first part found sets the kind flags. A GIF followed by a PNG sets gif alone, and
    // the rtf flag is considered only when that first part is not an image, so at most one of the
    // four is set here.
    if (first->contentType.IsImage()) {
        const int type = first->contentType.GetImageType();
        values.png = type == kImagePNG;
        values.gif = type == kImageGIF;
        values.jpg = type == kImageJPEG;
    } else {
        const char* extension = first->GetAttachmentExtension();
        values.rtf = extension && strcasecmp(extension, ".rtf") == 0;
    }
    CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckAttachment);
    const int32_t* actions = settings.Heuristics().actions;
    for (CMimeMessage* part = first; part; part = email.FindNextAttachment(part, kAttachImages)) {
        // A closed context does not end the walk if the list can allow, but an allow from either
        // source does. Images after that point add nothing to the count or the area.
        if (!(context.IsOpen() || (list && list->HasAllow())) || state.allowedByContent || context.IsAllowed())
            break;
        CheckImagePart(state.hits[kHitImages], *part, actions[kHeuristicImages], actions[kHeuristicImageAttachments],
                       actions[kHeuristicImageTypes], values.imageCount, values.imageArea, context);
    }
}

void CSpamAttachmentStage::AttachedEmails(CEmail& email, SpamCheckState& state) const
{
    CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckAttachment);
    for (CMimePart* part = email.GetFirstPart(0); part; part = email.GetNextPart(part, 0)) {
        // The walk goes on past a closed context while the list can allow; an allow set in the
        // inner loop ends it here.
        if (!(context.IsOpen() || (list && list->HasAllow())) || context.IsAllowed())
            break;
        if (!part->contentType.IsAttachedEmail() || !list)
            continue;
        // The attached message is the first embedded part, and its own attachments are the ones
        // judged. A part with nothing embedded gives null, and the inner loop is then skipped.
        auto* attached = static_cast<CMimeMessage*>(part->GetFirstPart(kPartsEmbedded));
        for (CMimeMessage* inner = attached ? attached->FindFirstAttachment(0) : nullptr; inner && context.IsOpen();
             inner = attached->FindNextAttachment(inner, 0)) {
            const char* extension = inner->GetAttachmentExtension();
            if (!extension)
                continue;
            CStr reason;
            const int result = list->Evaluate(extension, &reason, nullptr, parts.process.GetLog());
            // Results above kSpamCheckAllowed are the ones that carry an action; a file without a
            // match falls through both branches and the next one is tried.
            if (result > kSpamCheckAllowed) {
                context.AddHit(state.hits[kHitAttachmentLists], SpamActionFromCheckResult(result), "xtwgxattachments",
                               reason.data, nullptr);
            } else if (result == kSpamCheckAllowed) {
                context.SetAllowed(reason.data);
                break;
            }
        }
    }
}

void CSpamAttachmentStage::AttachmentOnly(SpamCheckState& state, const SpamContentValues& values) const
{
    // A message with body text gets at most the PDF token; the tests below are for messages that
    // have nothing but attachments.
    if (values.hasContent) {
        if (values.pdf)
            context.GetWords().Increment("xtwgxpdf", 1);
        return;
    }
    // PDF and zip come before the image kinds and end the method, adding a word but no hit. A
    // message without text that holds a zip and a PNG therefore gets "xtwgxziponly" and is not
    // tested for the PNG.
    if (values.pdf) {
        context.GetWords().Increment("xtwgxpdfonly", 1);
        return;
    }
    if (values.zip) {
        context.GetWords().Increment("xtwgxziponly", 1);
        return;
    }
    struct OnlyKind {
        bool present;
        SpamHeuristic setting;
        SpamHitIndex hit;
        const char* token;
        const char* reason;
    };
    // Ties each kind flag to its setting, hit and token, so a new kind needs one more row here and
    // a flag set in ImageAttachments.
    const OnlyKind kinds[] = {
        {values.png, kHeuristicImagePNGOnly, kHitPNGOnly, "xtwgxpngonly", "image png attached with no content"},
        {values.gif, kHeuristicImageGIFOnly, kHitGIFOnly, "xtwgxgifonly", "image gif attached with no content"},
        {values.jpg, kHeuristicImageJPGOnly, kHitJPEGOnly, "xtwgxjpgonly", "image jpg attached with no content"},
        {values.rtf, kHeuristicImageRTFOnly, kHitRTFOnly, "xtwgxrtfonly", "rtf file attached with no content"},
    };
    for (const OnlyKind& kind : kinds) {
        const int32_t action = settings.Heuristics().actions[kind.setting];
        // A kind that is present but whose action does not apply is passed over, and the first one
        // that qualifies ends the method, so one hit at most is added.
        if (kind.present && Applies(action)) {
            context.AddHit(state.hits[kind.hit], action, kind.token, kind.reason, nullptr);
            return;
        }
    }
}
