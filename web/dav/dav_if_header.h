// The conditions of a WebDAV "If:" request header: lists of lock tokens
// and entity tags, each perhaps negated and perhaps tagged with the
// resource it is about. A request's lock tokens are the ones it names here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CDavIfHeader {
public:
    // One condition of a list: a state token "<...>" or an entity tag "[...]".
    struct Condition {
        bool negated = false;
        bool entityTag = false;
        std::string value;  // without its brackets
    };
    // One parenthesised list; resource is the tag before it ("" untagged).
    struct List {
        std::string resource;
        std::vector<Condition> conditions;
    };

    // Reads the header value; false (and no lists) when it is not a
    // well-formed If value: an unclosed bracket, a list without a
    // condition, text outside a tag or a list, or no list at all.
    bool Parse(std::string_view value);
    const std::vector<List>& Lists() const { return lists; }
    // Whether token appears as a condition that is not negated.
    bool Submits(std::string_view token) const;
    // Whether the header holds for the resource at path (a URL path), whose
    // state tokens are lockTokens (the locks on it, or on what a request on
    // it also changes) and whose entity tag is entityTag ("" when it has
    // none): some list that concerns path has every condition true. Lists
    // tagged with another resource do not concern it, nor do untagged ones
    // unless untaggedConcern (path is the request's own, not a COPY or
    // MOVE destination); a header with no list about path holds.
    bool HoldsFor(std::string_view path, const std::vector<std::string_view>& lockTokens,
                  std::string_view entityTag, bool untaggedConcern = true) const;

private:
    std::vector<List> lists;
};
