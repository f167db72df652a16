/*
 * Turns the tokens of one folder-list answer into a UTF-8 name and a set of flag bits.
 * ParseListLine checks the line's shape, looks up each backslash attribute through
 * ListAttributeFlags, decodes the name and then asks FolderNameKind about it. AddBits merges every
 * result, so the order of those steps decides which special-use kind a folder ends up with. No
 * state is kept between lines.
 */
#include "retrieval/imap_list_parser.h"

#include "foundation/text/ascii_case.h"
#include "retrieval/imap_folder.h"
#include "retrieval/imap_mutf7.h"
#include "retrieval/imap_scanner.h"

namespace {

struct NamedBits {
    const char* name;
    int32_t bits;
};

constexpr int32_t Kind(int32_t kind) { return kind << kFolderKindShift; }

constexpr NamedBits kAttributes[] = {
    {"AllMail", Kind(kFolderKindAll)},        {"All", Kind(kFolderKindAll)},
    {"Starred", Kind(kFolderKindFlagged)},    {"Flagged", Kind(kFolderKindFlagged)},
    {"Archive", Kind(kFolderKindArchive)},    {"Drafts", Kind(kFolderKindDrafts)},
    {"Junk", Kind(kFolderKindJunk)},          {"Sent", Kind(kFolderKindSent)},
    {"Trash", Kind(kFolderKindTrash)},        {"Subscribed", kFolderSubscribed},
    {"NonExistent", kFolderNonExistent},      {"Marked", kFolderMarked},
    {"Remote", kFolderRemote},                {"NoInferiors", kFolderNoInferiors},
    {"HasChildren", kFolderHasChildren},      {"HasNoChildren", kFolderHasNoChildren},
    {"NoSelect", kFolderNoSelect},            {"Inbox", Kind(kFolderKindInbox)},
};

constexpr NamedBits kNamePrefixes[] = {
    {"[Gmail]/All Mail", Kind(kFolderKindAll)},    {"[Gmail]/Drafts", Kind(kFolderKindDrafts)},
    {"[Gmail]/Sent Mail", Kind(kFolderKindSent)},  {"[Gmail]/Starred", Kind(kFolderKindFlagged)},
    {"[Gmail]/Chats", Kind(kFolderKindChats)},     {"[Gmail]/Spam", Kind(kFolderKindJunk)},
};

bool IsWord(std::string_view token, const char* word)
{
    // The lengths are compared first, so the comparison never reads past the end of the token,
    // which has no terminating zero of its own.
    return token.size() == std::char_traits<char>::length(word) &&
           AsciiEqualNoCase(token.data(), word, token.size());
}

// Adds bits, keeping the kind already given.
void AddBits(int32_t& flags, int32_t bits)
{
    // The kind is a number within a mask, not separate bits, so OR-ing two kinds would produce a
    // third, unrelated one. Plain bits such as kFolderHasChildren still accumulate.
    if ((flags & kFolderKindMask) != 0)
        bits &= ~kFolderKindMask;
    flags |= bits;
}

}  // namespace

int32_t ListAttributeFlags(std::string_view attribute)
{
    for (const NamedBits& known : kAttributes)
        if (IsWord(attribute, known.name))
            return known.bits;
    return 0;
}

int32_t FolderNameKind(std::string_view name)
{
    if (IsWord(name, "Inbox"))
        return Kind(kFolderKindInbox);
    for (const NamedBits& known : kNamePrefixes) {
        const size_t length = std::char_traits<char>::length(known.name);
        // This is a prefix match, so "[Gmail]/Drafts/Old" gets the drafts kind too.
        if (name.size() >= length && AsciiEqualNoCase(name.data(), known.name, length))
            return known.bits;
    }
    return 0;
}

bool ParseListLine(const std::vector<std::string_view>& tokens, std::string& name, int32_t& flags)
{
    name.clear();
    flags = 0;
    // The five tokens are "*", the command, the attribute list, the delimiter and the name.
    if (tokens.size() < 5 || tokens[0] != "*")
        return false;
    const bool lsub = IsWord(tokens[1], "LSUB");
    if (!lsub && !IsWord(tokens[1], "LIST") && !IsWord(tokens[1], "XLIST"))
        return false;
    const std::string_view attributes = tokens[2];
    if (attributes.size() < 2 || attributes.front() != '(' || attributes.back() != ')')
        return false;
    if (lsub)
        flags = kFolderSubscribed;
    // Each attribute runs from its backslash to a blank, a tab, the next
    // backslash or the closing parenthesis.
    const std::string_view inside = attributes.substr(1, attributes.size() - 2);
    size_t i = 0;
    // With "\HasNoChildren \Sent" inside the parentheses, the first pass looks up "HasNoChildren"
    // and stops at the blank; the second finds the next backslash and looks up "Sent".
    while ((i = inside.find('\\', i)) != std::string_view::npos) {
        const size_t start = ++i;
        while (i < inside.size() && inside[i] != ' ' && inside[i] != '\t' && inside[i] != '\\' && inside[i] != ')')
            ++i;
        AddBits(flags, ListAttributeFlags(inside.substr(start, i - start)));
    }
    // tokens[3] is the hierarchy delimiter, which names need not be split by.
    std::string raw = CIMAPScanner::TokenText(tokens[4]);
    if (raw.empty() || (IsWord(tokens[4], "NIL")))
        return false;
    name = DecodeModifiedUTF7(raw);
    // The name is consulted after the attributes, so its kind counts only when no attribute gave
    // one.
    AddBits(flags, FolderNameKind(name));
    return !name.empty();
}
