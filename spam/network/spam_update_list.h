// The downloadable spam expression lists: the text of an update file split
// into expressions and compiled into a rule list, refused whole when it
// would match every text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CRuleExpr;

// The expressions of an update file's text: the items between carriage
// returns, line feeds and commas, empty ones left out. With unquote, an
// item that begins and ends with a double quote loses every double quote,
// and its escapes \n, \r and \t become line feed, carriage return and tab
// (a backslash before any other character keeps that character alone).
std::vector<std::string> SplitUpdateList(std::string_view text, bool unquote);

// The list of text compiled with the default kind (expressions that do not
// compile are left out). Null, so that the caller keeps the list it has,
// when nothing compiled or when the list matches a text of one control byte:
// a term that matches every text (an empty one, a lone wildcard) would
// otherwise give every message the list's action.
std::unique_ptr<CRuleExpr> CompileUpdateList(std::string_view text, char kind, bool unquote);
