/*
 * Fills the configured header templates with a check's result and edits them into a message, or
 * takes the configured headers out of it again. The setters all end in SetHeaderFromTemplate,
 * which writes nothing when name or template is empty, so an empty setting switches its header
 * off. The writer keeps only a reference to the settings, so each call sees their current values.
 */
#include "spam/spam_header_writer.h"

#include "foundation/text/text_buffer.h"
#include "foundation/text/string_replace.h"
#include "message/email.h"
#include "spam/settings/spam_blocker_settings.h"

namespace {

constexpr const char* kScoreToken = "<score>";
constexpr const char* kGaugeToken = "<scoregauge>";

void SetScoreHeader(CEmail& email, const std::string& name, const std::string& valueTemplate, int score)
{
    // "<score>" is tried first and only one token is filled in: with a score of 35, "<score>
    // <scoregauge>" becomes "35 <scoregauge>". A template with "<scoregauge>" alone does not match
    // here, since its "<score" is not followed by ">".
    if (valueTemplate.find(kScoreToken) != std::string::npos)
        CSpamHeaderWriter::SetHeaderFromTemplate(email, name, valueTemplate, kScoreToken,
                                                 std::to_string(score).c_str());
    else if (valueTemplate.find(kGaugeToken) != std::string::npos)
        CSpamHeaderWriter::SetHeaderFromTemplate(email, name, valueTemplate, kGaugeToken,
                                                 CSpamHeaderWriter::ScoreGauge(score).c_str());
}

}  // namespace

void CSpamHeaderWriter::SetHeaderFromTemplate(CEmail& email, const std::string& name,
                                              const std::string& valueTemplate, const char* token, const char* value)
{
    if (name.empty() || valueTemplate.empty())
        return;
    // A null or empty token leaves the template as it is; a null value takes the token out.
    const std::string text = token && *token ? ReplaceAll(valueTemplate, token, value ? value : "") : valueTemplate;
    email.SetHeader(name.c_str(), text.c_str());
}

std::string CSpamHeaderWriter::ScoreGauge(int score)
{
    // 37 gives "***" and 9 gives an empty string. Negative scores must take the 0 branch too,
    // because cast to size_t they would ask for an enormous string.
    return std::string(score >= 10 ? static_cast<size_t>(score / 10) : 0, '*');
}

void CSpamHeaderWriter::SetReasonHeader(CEmail& email, const char* text) const
{
    SetHeaderFromTemplate(email, settings.Verdicts().reasonHeader, settings.Verdicts().reasonHeaderValue, "<reason>",
                          text);
}

void CSpamHeaderWriter::SetActionHeader(CEmail& email, const char* word) const
{
    SetHeaderFromTemplate(email, settings.Verdicts().spamHeader, settings.Verdicts().spamHeaderValue, "<action>", word);
}

void CSpamHeaderWriter::RemoveReasonHeader(CEmail& email) const
{
    if (!settings.Verdicts().reasonHeader.empty())
        email.headerBlock.RemoveEdit(settings.Verdicts().reasonHeader.c_str());
}

void CSpamHeaderWriter::RemoveVerdictHeaders(CEmail& email) const
{
    const SpamVerdictSettings& verdicts = settings.Verdicts();
    for (const std::string* name :
         {&verdicts.spamHeader, &verdicts.reasonHeader, &verdicts.scoreHeader, &verdicts.scoreExtHeader}) {
        if (name->empty())
            continue;
        // The name may be configured with or without its colon; "X-Spam" and "X-Spam:" both become
        // "X-Spam:".
        const std::string field = name->back() == ':' ? *name : *name + ":";
        email.headerBlock.RemoveEdit(field.c_str());
        email.ParseHeaderBlock();
        // Read only after ParseHeaderBlock, and null is still possible then; it counts as a
        // message without the field.
        CTextBuffer* lines = email.headerBlock.lines.get();
        if (!lines || lines->FindItem(field.c_str(), static_cast<int32_t>(field.size()), CTextBuffer::kFindFirst,
                                      nullptr, 0) < 0)
            continue;
        lines->RemoveItems(field.c_str(), static_cast<int32_t>(field.size()), CTextBuffer::kRemoveEvery);
        // Reached only when the parsed block held the field, so a message without it is not marked
        // modified here.
        email.SetModified(1);
    }
}

void CSpamHeaderWriter::SetScoreHeaders(CEmail& email, int score) const
{
    SetScoreHeader(email, settings.Verdicts().scoreHeader, settings.Verdicts().scoreHeaderValue, score);
    SetScoreHeader(email, settings.Verdicts().scoreExtHeader, settings.Verdicts().scoreExtHeaderValue, score);
}
