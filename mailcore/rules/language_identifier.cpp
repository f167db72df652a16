// Telling the language of a text.
#include "mailcore/rules/language_identifier.h"

#include "foundation/text/ascii_case.h"
#include "foundation/files/plain_text_document.h"
#include "foundation/text/search.h"
#include "foundation/text/text_shape.h"
#include "foundation/text/utf8_sequence.h"
#include "mailcore/rules/email_rule_message.h"
#include "mailcore/rules/rule_result.h"
#include "message/email.h"
#include "message/original_message.h"

#include <cstring>
#include <iterator>

namespace {

// How far behind the best distance, in percent, a candidate may lie.
constexpr int32_t kThresholdPercent = 2;
// The most candidates within the threshold that still name languages.
constexpr int32_t kMaxCandidates = 10;
// How much of an e-mail's text is read.
constexpr int32_t kMaxEmailText = 65535;
// How much text is ranked.
constexpr int32_t kMaxRankedText = 4096;
// A quoted original this close to the start is the message itself.
constexpr int32_t kOriginalMessageMinOffset = 56;

const CLanguage kLanguageTable[] = {
    {"no", "norwegian", "Norwegian"},
    {"fr", "french", "French"},
    {"de", "german", "German"},
    {"it", "italian", "Italian"},
    {"cn", "chinese-big5", "Chinese(Big5)"},
    {"cn", "chinese-gb2312", "Chinese(gb2312)"},
    {"es", "spanish", "Spanish"},
    {"pr", "portuguese", "Portuguese"},
    {"dk", "danish", "Danish"},
    {"is", "icelandic", "Icelandic"},
    {"se", "swedish", "Swedish"},
    {"fi", "finnish", "Finnish"},
    {"nl", "dutch", "Dutch"},
    {"gb", "english", "English"},
    {"pl", "polish", "Polish"},
    {"cz", "czech-iso8859_2", "Czech"},
    {"hu", "hungarian", "Hungarian"},
    {"tr", "turkish", "Turkish"},
    {"ro", "romanian", "Romanian"},
    {"za", "afrikaans", "Afrikaans"},
};

// Bytes that separate words for the ranking: quotes, brackets and ASCII
// signs. Digits and white space separate too.
bool IsSeparatorByte(unsigned char byte)
{
    static const char kSigns[] = "\"'`$()[]{}<>_:;%^*+=@~#/|\\";
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || AsciiIsDigit(static_cast<char>(byte)) ||
           (byte != 0 && std::strchr(kSigns, byte) != nullptr);
}

// Length of a sign written in UTF-8 that separates words like the ASCII
// signs: the pound, not and euro signs. 0 for anything else.
int32_t SeparatorSignLength(const char* at, int32_t available)
{
    if (available >= 2 && at[0] == '\xC2' && (at[1] == '\xA3' || at[1] == '\xAC'))
        return 2;
    if (available >= 3 && std::memcmp(at, "\xE2\x82\xAC", 3) == 0)
        return 3;
    return 0;
}

// Every run of separators becomes one blank.
void SqueezeSeparators(CStr& text)
{
    int32_t out = 0;
    bool inRun = false;
    for (int32_t at = 0; at < text.length;) {
        int32_t sign = SeparatorSignLength(text.data + at, text.length - at);
        int32_t skip = sign ? sign : IsSeparatorByte(static_cast<unsigned char>(text.data[at])) ? 1 : 0;
        if (skip) {
            if (!inRun)
                text.data[out++] = ' ';
            inRun = true;
            at += skip;
        } else {
            text.data[out++] = text.data[at++];
            inRun = false;
        }
    }
    text.length = out;
    if (text.data)
        text.data[out] = 0;
}

// The fingerprints are of UTF-8 text: bytes that are no part of a
// well-formed UTF-8 sequence are taken as Latin-1 letters and re-encoded.
// Length of the well-formed UTF-8 sequence at, or 0 for a byte that starts none.
int32_t Utf8SequenceAt(const CStr& text, int32_t at)
{
    uint32_t codePoint = 0;
    return ReadUtf8Sequence(reinterpret_cast<const unsigned char*>(text.data + at), text.length - at, &codePoint);
}

void MakeUtf8(CStr& text)
{
    int32_t at = 0;
    while (at < text.length) {
        if (static_cast<unsigned char>(text.data[at]) < 0x80) {
            ++at;
        } else if (int32_t sequence = Utf8SequenceAt(text, at)) {
            at += sequence;
        } else {
            break;
        }
    }
    if (at == text.length)
        return;
    CStr out(text.length + text.length / 2 + 4);
    out.Append(at, text.data);
    while (at < text.length) {
        auto byte = static_cast<unsigned char>(text.data[at]);
        int32_t sequence = byte < 0x80 ? 1 : Utf8SequenceAt(text, at);
        if (sequence > 0) {
            out.Append(sequence, text.data + at);
            at += sequence;
            continue;
        }
        out.AppendChar(static_cast<char>(0xC0 | (byte >> 6)));
        out.AppendChar(static_cast<char>(0x80 | (byte & 0x3F)));
        ++at;
    }
    text.Set(out.length, out.data);
}

// Every run of blanks becomes one blank.
void SqueezeBlanks(CStr& text)
{
    int32_t out = 0;
    for (int32_t at = 0; at < text.length; ++at)
        if (text.data[at] != ' ' || out == 0 || text.data[out - 1] != ' ')
            text.data[out++] = text.data[at];
    text.length = out;
    if (text.data)
        text.data[out] = 0;
}

}  // namespace

CLanguageIdentifier::CLanguageIdentifier() : ranker_(kThresholdPercent, kMaxCandidates) {}

int CLanguageIdentifier::Load(const char* configPath)
{
    languages_.clear();
    if (!ranker_.Load(configPath))
        return kLanguageLoadFailed;
    languages_.assign(std::begin(kLanguageTable), std::end(kLanguageTable));
    return kLanguageOk;
}

const CLanguage* CLanguageIdentifier::Language(int32_t index) const
{
    if (index < 0 || index >= LanguageCount())
        return nullptr;
    return &languages_[index];
}

int CLanguageIdentifier::Classify(CStoredDocument& document, int32_t* index, double* score) const
{
    // A stored document of any kind is handed in: only the run time knows
    // whether it is a message or plain text.
    if (auto* email = dynamic_cast<CEmail*>(&document)) {
        std::unique_ptr<CStr> text = CEmailRuleMessage(*email).BodyText(0, kMaxEmailText);
        if (!text)
            return kLanguageNoText;
        return ClassifyText(text->data, text->length, index, score);
    }
    auto* plain = dynamic_cast<CPlainTextDocument*>(&document);
    if (!plain || !plain->text)
        return kLanguageNoText;
    return ClassifyText(plain->text->data, plain->text->length, index, score);
}

int CLanguageIdentifier::ClassifyText(const char* text, int32_t length, int32_t* index, double* score) const
{
    if (!text || length <= 0)
        return kLanguageNoText;
    CStr prepared(length, text);
    PrepareText(prepared);
    CStr answer;
    if (!ranker_.Rank(prepared.data ? prepared.data : "", prepared.length, answer) || answer.length == 0)
        return kLanguageNoAnswer;
    int32_t found = IndexOfAnswer(answer.data);
    if (index)
        *index = found;
    if (found >= 0 && score)
        *score = 1.0;
    return kLanguageOk;
}

void CLanguageIdentifier::PrepareText(CStr& text) const
{
    text.Trim();
    if (text.length == 0)
        return;
    MakeUtf8(text);
    const char* original = FindOriginalMessage(text.data);
    if (original && original - text.data > kOriginalMessageMinOffset)
        text.Set(static_cast<int32_t>(original - text.data), text.data);
    SqueezeSeparators(text);
    Utf8LatinLowerN(text.length, text.data);
    if (text.length > kMaxRankedText) {
        int32_t cut = kMaxRankedText;
        while (cut > 0 && !std::strchr(" \t\r\n.", text.data[cut - 1]))
            --cut;
        text.Set(cut > 0 ? cut - 1 : kMaxRankedText, text.data);
    }
    BlankKnownWords(text.data, text.length, &nameWords_, nullptr);
    SqueezeBlanks(text);
    text.Trim();
}

int32_t CLanguageIdentifier::IndexOfAnswer(const char* answer) const
{
    if (!answer || AsciiCompareNoCase(answer, "UNKNOWN") == 0)
        return kLanguageNotFound;
    std::string_view rest(answer);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(",[]");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(",[]");
        std::string candidate(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        for (size_t i = 0; i < languages_.size(); ++i)
            if (StrFindNoCaseSz(candidate.c_str(), languages_[i].fingerprintName.c_str()))
                return static_cast<int32_t>(i);
    }
    return kLanguageNotFound;
}
