// Search criteria of the webmail message list.
#include "web/imap_search.h"

#include "foundation/text/ascii_case.h"

namespace {

// The IMAP SEARCH keys in table order: code, argument kind, name.
constexpr SearchKey kIMAPKeys[] = {
    {'*', kSearchNoArgument, 0, "ALL"},      {'S', kSearchString, 0, "SUBJECT"},
    {'T', kSearchString, 0, "TEXT"},         {'B', kSearchString, 0, "BODY"},
    {'H', kSearchHeaderString, 0, "HEADER"}, {'<', kSearchNumber, 0, "SMALLER"},
    {'>', kSearchNumber, 0, "LARGER"},       {'[', kSearchDate, 0, "BEFORE"},
    {'@', kSearchDate, 0, "ON"},             {']', kSearchDate, 0, "SINCE"},
    {'{', kSearchDate, 0, "SENTBEFORE"},     {'=', kSearchDate, 0, "SENTON"},
    {'}', kSearchDate, 0, "SENTSINCE"},      {'2', kSearchString, 0, "TO"},
    {'-', kSearchString, 0, "BCC"},          {'C', kSearchString, 0, "CC"},
    {'4', kSearchString, 0, "FROM"},         {'U', kSearchString, 0, "UID"},
    {'K', kSearchString, 0, "KEYWORD"},      {'k', kSearchString, 0, "UNKEYWORD"},
    {'A', kSearchNoArgument, 0, "ANSWERED"}, {'a', kSearchNoArgument, 0, "UNANSWERED"},
    {'D', kSearchNoArgument, 0, "DELETED"},  {'d', kSearchNoArgument, 0, "UNDELETED"},
    {'G', kSearchNoArgument, 0, "DRAFT"},    {'g', kSearchNoArgument, 0, "UNDRAFT"},
    {'F', kSearchNoArgument, 0, "FLAGGED"},  {'f', kSearchNoArgument, 0, "UNFLAGGED"},
    {'N', kSearchNoArgument, 0, "NEW"},      {'O', kSearchNoArgument, 0, "OLD"},
    {'R', kSearchNoArgument, 0, "RECENT"},   {'E', kSearchNoArgument, 0, "SEEN"},
    {'e', kSearchNoArgument, 0, "UNSEEN"},
};

// The beginnings that mark criteria rather than a phrase.
constexpr std::string_view kCriteriaStarts[] = {"TO ", "FROM ", "SUBJECT ", "TEXT ", "BODY ", "DATE "};

}  // namespace

// The keys are appended rather than assigned, so what the base class has already put into the
// table stays in front of them.
CIMAPSearch::CIMAPSearch()
{
    keys.insert(keys.end(), std::begin(kIMAPKeys), std::end(kIMAPKeys));
    quote = '"';
}

// Each call starts from an empty result, so one object can compile again and again. The blank
// within each start word decides: "from bob" goes to CompileInfix, while "fromage" and a lone
// "UNSEEN" become subject phrases.
int CIMAPSearch::Compile(std::string_view searchName, std::string_view criteria)
{
    name = std::string(searchName) + ".search";
    output.clear();
    operatorStack.clear();
    depth = 0;
    for (std::string_view start : kCriteriaStarts)
        if (AsciiStartsWithNoCase(criteria, start))
            return CompileInfix(criteria);
    // This must come before the blank test, which an empty text would meet as well: no criteria is
    // a valid search with no tokens, blanks alone are an error.
    if (criteria.empty())
        return kSearchOk;
    if (criteria.find_first_not_of(separator) == std::string_view::npos)
        return kSearchOperandExpected;
    // The result is used without a null test because the constructor puts SUBJECT into the table;
    // that entry must stay there.
    const SearchKey* subject = FindKey("SUBJECT");
    SearchToken token;
    token.code = subject->code;
    token.kind = subject->kind;
    // The phrase is not parsed: "budget OR plan" becomes one argument, its OR an ordinary word.
    token.text = std::string(criteria);
    output.push_back(std::move(token));
    return kSearchOk;
}
