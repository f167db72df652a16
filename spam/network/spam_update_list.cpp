/*
 * Breaks the text of an update file into expressions and compiles them into one rule list.
 * CompileUpdateList takes its items from SplitUpdateList and tries the finished list on a probe
 * text before the caller becomes its owner.
 */
#include "spam/network/spam_update_list.h"

#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_expr.h"
#include "foundation/text/binstr.h"

namespace {

// The item without its double quotes and with its escapes turned into the
// characters they stand for.
std::string Unquoted(std::string_view item)
{
    std::string out;
    for (size_t i = 0; i < item.size(); ++i) {
        const char c = item[i];
        // A quote behind a backslash does not get here: the escape step below consumes it and
        // keeps it.
        if (c == '"')
            continue;
        if (c != '\\' || i + 1 == item.size()) {
            out += c;
            continue;
        }
        const char escaped = item[++i];
        out += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
    }
    return out;
}

}  // namespace

std::vector<std::string> SplitUpdateList(std::string_view text, bool unquote)
{
    std::vector<std::string> items;
    size_t at = 0;
    while (at <= text.size()) {
        // Separators are found before quotes are looked at, so "a,b" in quotes becomes two items,
        // neither of which is unquoted.
        const size_t end = std::min(text.find_first_of("\r\n,", at), text.size());
        std::string_view item = text.substr(at, end - at);
        std::string kept(item);
        // The length test keeps a lone quote from counting as both its own beginning and end.
        if (unquote && item.size() >= 2 && item.front() == '"' && item.back() == '"')
            kept = Unquoted(item);
        if (!kept.empty())
            items.push_back(std::move(kept));
        at = end + 1;
    }
    return items;
}

std::unique_ptr<CRuleExpr> CompileUpdateList(std::string_view text, char kind, bool unquote)
{
    const std::vector<std::string> items = SplitUpdateList(text, unquote);
    if (items.empty())
        return nullptr;
    CSZList entries(static_cast<int32_t>(items.size()));
    for (const std::string& item : items)
        entries.AddCopy(item.c_str());
    auto list = std::make_unique<CRuleExpr>();
    CStr errors;
    list->Compile(kind, &entries, errors);
    int position = -1;
    // A Match result of 0 counts as a hit on the probe; a list without terms is refused before it
    // is tried.
    if (list->GetTermCount() == 0 || list->Match("\x01", &position, nullptr) == 0)
        return nullptr;
    return list;
}
