/*
 * Turns the tokens of one scanned line into folder counts or FETCH items. ParseUntaggedLine first
 * tries the form with a number in second place, then a bracketed code in third. A count the line
 * does not mention keeps its earlier value, so one IMAPFolderCounts can gather several lines.
 */
#include "retrieval/imap_untagged.h"

#include "foundation/text/ascii_case.h"
#include "retrieval/imap_scanner.h"
#include "retrieval/retrieval_result.h"

namespace {

bool IsKeyword(std::string_view token, std::string_view word)
{
    return token.size() == word.size() && AsciiEqualNoCase(token.data(), word.data(), word.size());
}

// The number after prefix ("[UNSEEN ") at the start of a bracketed token, or kRetrievalNone.
int64_t BracketNumber(std::string_view token, std::string_view prefix)
{
    if (token.size() <= prefix.size() || !AsciiEqualNoCase(token.data(), prefix.data(), prefix.size()))
        return kRetrievalNone;
    // "[UNSEEN 12]" leaves "12]", of which two digits are parsed, giving 12. With no digit the
    // empty text yields kRetrievalNone.
    std::string_view rest = token.substr(prefix.size());
    size_t digits = 0;
    while (digits < rest.size() && AsciiIsDigit(rest[digits]))
        ++digits;
    return ParseIMAPNumber(rest.substr(0, digits));
}

}  // namespace

int64_t ParseIMAPNumber(std::string_view text)
{
    // Ten digits always fit 64 bits, so the range check can wait until after the loop: 4294967295
    // passes, 4294967296 does not.
    if (text.empty() || text.size() > 10)
        return kRetrievalNone;
    int64_t value = 0;
    for (char c : text) {
        if (!AsciiIsDigit(c))
            return kRetrievalNone;
        value = value * 10 + (c - '0');
    }
    return value <= 0xFFFFFFFFLL ? value : kRetrievalNone;
}

bool SplitFetchItems(std::string_view list, IMAPFetchItems& items)
{
    items.clear();
    if (list.size() < 2 || list.front() != '(' || list.back() != ')')
        return false;
    // With its outer parentheses the list would come back as a single token. "(UID 7 FLAGS
    // (\Seen))" gives UID, 7, FLAGS and (\Seen).
    CIMAPScanner scanner(list.substr(1, list.size() - 2));
    for (;;) {
        std::string_view value;
        const IMAPTokenResult result = scanner.ReadValue(value, false);
        if (result == kIMAPTokenTextEnd)
            return true;
        if (result == kIMAPTokenBroken)
            return false;
        // Copied into a string, so the items outlive the received text.
        items.emplace_back(value);
    }
}

bool ParseUntaggedLine(const std::vector<std::string_view>& tokens, IMAPFolderCounts& counts,
                       std::vector<IMAPFetchItems>* fetches)
{
    if (tokens.size() < 3 || tokens[0] != "*")
        return false;
    const int64_t number = ParseIMAPNumber(tokens[1]);
    if (number >= 0) {
        if (IsKeyword(tokens[2], "EXISTS")) {
            counts.exists = number;
            return true;
        }
        if (IsKeyword(tokens[2], "RECENT")) {
            counts.recent = number;
            return true;
        }
        if (IsKeyword(tokens[2], "FETCH") && tokens.size() >= 4) {
            IMAPFetchItems items;
            if (!SplitFetchItems(tokens[3], items))
                return false;
            // Without fetches the line still counts as recognized, but its items are dropped.
            if (fetches)
                fetches->push_back(std::move(items));
            return true;
        }
        return false;
    }
    // Reached when the second token is no number, as in "* OK [UNSEEN 12]".
    const int64_t unseen = BracketNumber(tokens[2], "[UNSEEN ");
    if (unseen >= 0) {
        counts.unseen = unseen;
        return true;
    }
    const int64_t validity = BracketNumber(tokens[2], "[UIDVALIDITY ");
    if (validity >= 0) {
        counts.uidValidity = validity;
        return true;
    }
    return false;
}
