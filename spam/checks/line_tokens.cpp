/*
 * Turns the line layout at the top of a message's plain display text into words of its word table:
 * one function measures the lines, the other judges the lengths and counts the words.
 */
#include "spam/checks/line_tokens.h"

#include "foundation/text/search.h"
#include "message/email.h"
#include "message/html_text.h"
#include "message/word_table.h"
#include "spam/spam_context.h"
#include "spam/learning/spam_shape_word.h"

#include <algorithm>

std::vector<uint32_t> MeasureFirstLines(const CStr& text)
{
    std::vector<uint32_t> lengths;
    if (!text.data)
        return lengths;
    const char* const end = text.data + text.length;
    const char* cut = MemFindNoCase(text.data, text.length, "--Original Message", 18);
    const char* const stop = cut ? cut : end;
    const char* at = text.data;
    while (at < stop && lengths.size() < kLineTokenLines) {
        const char* lineEnd = MemFind(at, static_cast<int32_t>(stop - at), "\r\n", 2);
        const char* last = lineEnd ? lineEnd : stop;
        lengths.push_back(static_cast<uint32_t>(last - at));
        if (!lineEnd)
            break;
        at = lineEnd + 2;
        // Skipped only after a line break, so the first line keeps its leading blanks in its
        // length: "Hi", an empty line and "  Bob" give 2, 0 and 3.
        while (at < stop && (*at == ' ' || *at == '\t'))
            ++at;
    }
    return lengths;
}

void AddLineTokens(CEmail& email, CSpamContext& context)
{
    CHTMLText page;
    email.WritePlainDisplayText(page, 0, nullptr, nullptr);
    std::vector<uint32_t> lengths = MeasureFirstLines(page.text);
    if (!lengths.empty() && *std::max_element(lengths.begin(), lengths.end()) > kLineTokenLongLine)
        context.GetWords().Increment("xtwgxlerr", 1);
    // Lengths 2, 0, 3, 0, 0 become 2, 0, 3: a zero between lines belongs to the shape, those at
    // the end do not.
    while (!lengths.empty() && lengths.back() == 0)
        lengths.pop_back();
    const std::string word = SpamShapeWord(lengths);
    if (!word.empty())
        context.GetWords().Increment(word.c_str(), 1);
}
