// The words of a message that the statistical matcher learns and scores:
// header feature words and the words of its text parts.
#include "message/email.h"

#include "foundation/text/string_trim.h"
#include "foundation/time/broken_time.h"
#include "message/word_table.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// The short delimiter set; the long set adds a final ';'.
constexpr char kShortDelimiters[] = " \r\n\t.?!\"'`\x92\xA3\x80$;:,(){}[]<>\xAC%^*+=@~#/|\\\xA0\x85\x92\x96";
constexpr char kLongDelimiters[] = " \r\n\t.?!\"'`\x92\xA3\x80$;:,(){}[]<>\xAC%^*+=@~#/|\\\xA0\x85\x92\x96;";
// What ends the subject's first and last words.
constexpr char kEdgeDelimiters[] = ".?!\"'`\x92\xA3\x80$;:,(){}[]<>\xAC%^*+=@~#/|\\ \r\n\t";

constexpr int kSubjectRawFlags = kWordPairs | kWordCutAtBang | kWordKeepPercent | kWordKeepCurrency |
                                 kWordMarkCapitals | kWordExact;               // 573
constexpr int kSubjectFlags = kSubjectRawFlags | kWordSplitCapitals;           // 637

void AddWords(CWordTable& table, const char* text, const char* delimiters, const CWordSet* stopSet,
              const CHashTable* stopTable, int32_t count, int flags)
{
    if (text && *text)
        table.AddText(text, static_cast<int32_t>(std::strlen(text)), delimiters, stopSet, stopTable, 0, count, flags,
                      -1);
}

// The word with edge characters skipped at its start, cut at the next one.
std::string EdgeWord(std::string_view word)
{
    const size_t start = word.find_first_not_of(kEdgeDelimiters);
    if (start == std::string_view::npos)
        return "";
    word.remove_prefix(start);
    return std::string(word.substr(0, word.find_first_of(kEdgeDelimiters)));
}

// The decoded subject trimmed of blanks, with the digits and signs that
// stand in for letters read as those letters.
std::string NormalisedSubject(std::string_view subject)
{
    std::string out(TrimmedView(subject, " "));
    for (char& c : out) {
        switch (c) {
        case '1':
        case '|':
        case 'l':
            c = 'i';
            break;
        case '4':
            c = 'a';
            break;
        case '0':
            c = 'o';
            break;
        case '3':
            c = 'e';
            break;
        default:
            break;
        }
    }
    return out;
}

}  // namespace

void CEmail::AddHeaderWords(CWordTable* textTable, CWordTable* headerTable, const CWordSet* stopSet,
                            const CHashTable* stopTable)
{
    if (headerTable) {
        AddWords(*headerTable, contentType.Get(), kLongDelimiters, stopSet, stopTable, 1, kWordMarkCapitals);
        AddWords(*headerTable, transferEncoding.Get(), kLongDelimiters, stopSet, stopTable, 1, kWordMarkCapitals);
        if (const CEmailAddress* from = fromField.Get()) {
            AddWords(*headerTable, from->GetRawDisplayName(), kShortDelimiters, stopSet, stopTable, 2,
                     kWordMarkCapitals);
            if (const char* domain = from->GetDomain()) {
                // Cut behind the full stop of its first ".com", so the word
                // before it ends with a delimiter and is counted.
                std::string_view text(domain);
                if (const size_t com = text.find(".com"); com != std::string_view::npos)
                    text = text.substr(0, com + 1);
                AddWords(*headerTable, std::string(text).c_str(), kShortDelimiters, stopSet, stopTable, 1,
                         kWordMarkCapitals);
            }
        }
    }
    const char* raw = subjectField.Get();
    if (raw && textTable) {
        AddWords(*textTable, raw, kShortDelimiters, stopSet, stopTable, 1, kSubjectRawFlags);
        const char* decoded = subjectField.GetText(nullptr);
        AddWords(*textTable, decoded, kShortDelimiters, stopSet, stopTable, 1, kSubjectFlags);
        const std::string normalised = NormalisedSubject(decoded ? decoded : "");
        AddWords(*textTable, normalised.c_str(), kShortDelimiters, stopSet, stopTable, 1, kSubjectFlags);
        const size_t blank = normalised.rfind(' ');
        const std::string last = EdgeWord(blank == std::string::npos ? normalised : normalised.substr(blank + 1));
        if (!last.empty())
            textTable->Increment(("twse_" + last).c_str(), 1);
        const std::string first = EdgeWord(normalised);
        if (!first.empty())
            textTable->Increment(("twss_" + first).c_str(), 1);
    }
    if (const int64_t date = GetDate(false); headerTable && date > 0) {
        if (const std::tm* local = LocalTm(date)) {
            // Ended by a blank, so the tokenizer counts it.
            const std::string token = std::string("hourx") + static_cast<char>('a' + local->tm_hour) + " ";
            AddWords(*headerTable, token.c_str(), kLongDelimiters, stopSet, stopTable, 1, kWordMarkCapitals);
        }
    }
}

int CEmail::AddAllWords(CWordTable* textTable, CWordTable* headerTable, const CWordSet* stopSet,
                        const CHashTable* stopTable, int32_t maxTokenLength)
{
    AddHeaderWords(textTable, headerTable, stopSet, stopTable);
    if (!textTable)
        return 0;
    if (contentType.IsTextPlain() || contentType.IsHTML()) {
        AddToWordTable(*textTable, stopSet, stopTable, maxTokenLength);
        return 0;
    }
    for (CMimePart* child = GetFirstPart(0); child; child = GetNextPart(child, 0))
        if (child->contentType.IsTextPlain() || child->contentType.IsHTML())
            child->AddToWordTable(*textTable, stopSet, stopTable, maxTokenLength);
    return 0;
}
