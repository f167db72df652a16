/*
 * Matches a text against up to five rule lists, one per action, and reports the first list that
 * matches in the order allow, delete, block, mark, weight. Configure and the Add methods fill the
 * lists through Compile, which also rebuilds a shared literal filter. Evaluate brings the text
 * into zero-terminated form, lets the filter rule out lists that cannot match, and runs the rest.
 * The filter and the cached strongest action are derived from the lists, so a list must be changed
 * only through Compile.
 */
#include "spam/spam_check.h"

#include "core/config/config.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_expr.h"
#include "foundation/text/text_shape.h"
#include "spam/spam_verdict.h"

#include <cstring>
#include <string>

namespace {

// The action slots, in the order Configure reads their keys.
enum : int { kSlotAllow, kSlotWeight, kSlotMark, kSlotBlock, kSlotDelete };

// Ties a list's place in lists_ to what its match yields. The slot is stored because the matching
// order differs from the order of the keys: delete is slot 4 but is tried second.
struct SpamCheckSlot {
    int slot;
    int result;        // kSpamCheck... bit of a match
    int32_t action;    // kSpamAction... of the slot
    const char* verb;  // in the reason
};

// In the order the lists are matched and the strongest action is found.
constexpr SpamCheckSlot kSpamCheckOrder[] = {
    {kSlotAllow, kSpamCheckAllowed, kSpamActionAllow, "allowed"},
    {kSlotDelete, kSpamCheckDeleted, kSpamActionDelete, "deleted"},
    {kSlotBlock, kSpamCheckBlocked, kSpamActionBlock, "blocked"},
    {kSlotMark, kSpamCheckMarked, kSpamActionMark, "marked"},
    {kSlotWeight, kSpamCheckWeighted, kSpamActionWeight, "weighted"},
};

// Bytes of the text shown in a reason; a longer text is cut and "..." added.
constexpr int32_t kSpamExcerptLength = 120;

// A text of 200 bytes gives its first 120 and "...". Line breaks and tabs become spaces, which
// keeps a reason on one line of the log.
void MakeExcerpt(int32_t length, const char* text, CStr& out)
{
    const bool cut = length >= kSpamExcerptLength;
    out.Set(cut ? kSpamExcerptLength : length, text);
    ReplaceCharsOf(out.length, out.data, "\r\n\t", ' ');
    if (cut)
        out.AppendSz("...");
}

} // namespace

CSpamCheck::CSpamCheck() = default;
CSpamCheck::~CSpamCheck() = default;

// A null key or a key without a list leaves its slot as it was. A list that fails to compile is
// logged and the other slots are still read; the result is true when at least one list compiled.
bool CSpamCheck::Configure(const char* name, char kind, const CConfig& config, CXMLElement* root,
                           const char* section, const char* allowKey, const char* weightKey,
                           const char* markKey, const char* blockKey, const char* deleteKey,
                           CLog* log)
{
    name_.Set(name ? static_cast<int32_t>(std::strlen(name)) : 0, name);
    const char* keys[kSlots] = {allowKey, weightKey, markKey, blockKey, deleteKey};
    bool configured = false;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!keys[slot])
            continue;
        CSZList* read = nullptr;
        config.GetList(root, keys[slot], &read, section);
        // Takes over the list GetList handed out, so it is freed on every way out of this round.
        std::unique_ptr<CSZList> entries(read);
        if (!entries)
            continue;
        // New for each slot, so a warning carries only the errors of its own list.
        CStr errors;
        if (Compile(slot, kind, entries.get(), errors)) {
            configured = true;
        } else if (log && errors.length > 0) {
            // The compiler ends each message with ", ".
            if (errors.length >= 2)
                errors.Set(errors.length - 2, errors.data);
            log->Printf(kLogWarning, kLogGeneral, "Error setting up %s check: %s", name_.data ? name_.data : "",
                        errors.data);
        }
    }
    return configured;
}

// Replaces the allow list rather than extending it, as the other Add methods do with theirs. The
// entries are freed on return.
bool CSpamCheck::AddAllow(char kind, std::unique_ptr<CSZList> entries, CStr& errors)
{
    return Compile(kSlotAllow, kind, entries.get(), errors);
}

bool CSpamCheck::AddWeight(char kind, std::unique_ptr<CSZList> entries, CStr& errors)
{
    return Compile(kSlotWeight, kind, entries.get(), errors);
}

bool CSpamCheck::AddMark(char kind, std::unique_ptr<CSZList> entries, CStr& errors)
{
    return Compile(kSlotMark, kind, entries.get(), errors);
}

bool CSpamCheck::AddBlock(char kind, std::unique_ptr<CSZList> entries, CStr& errors)
{
    return Compile(kSlotBlock, kind, entries.get(), errors);
}

bool CSpamCheck::AddDelete(char kind, std::unique_ptr<CSZList> entries, CStr& errors)
{
    return Compile(kSlotDelete, kind, entries.get(), errors);
}

// The cached action is dropped because it may stem from the list being replaced. The filter is
// rebuilt even after a failed compile: the new list object is in place by then, and the old one's
// literals must not stand for it.
bool CSpamCheck::Compile(int slot, char kind, const CSZList* entries, CStr& errors)
{
    lists_[slot] = std::make_unique<CRuleExpr>();
    strongestAction_ = kSpamActionNone;
    const bool compiled = lists_[slot]->Compile(kind, entries, errors) == 0;
    BuildFilter();
    return compiled;
}

bool CSpamCheck::HasTerms(int slot) const
{
    // A slot can hold a list without terms, so the pointer alone does not tell whether there is
    // anything to match.
    return lists_[slot] && lists_[slot]->GetTermCount() > 0;
}

bool CSpamCheck::HasAllow() const
{
    return HasTerms(kSlotAllow);
}

bool CSpamCheck::HasWeight() const
{
    return HasTerms(kSlotWeight);
}

bool CSpamCheck::HasMark() const
{
    return HasTerms(kSlotMark);
}

bool CSpamCheck::HasBlock() const
{
    return HasTerms(kSlotBlock);
}

bool CSpamCheck::HasDelete() const
{
    return HasTerms(kSlotDelete);
}

// Worked out on the first call and kept until Compile resets it. kSpamActionNone stands both for
// "not yet known" and "no terms", so a check without terms searches again on each call. With allow
// and delete lists both filled, the answer is allow.
int32_t CSpamCheck::GetStrongestAction()
{
    if (strongestAction_ != kSpamActionNone)
        return strongestAction_;
    for (const SpamCheckSlot& slot : kSpamCheckOrder)
        if (HasTerms(slot.slot))
            return strongestAction_ = slot.action;
    return kSpamActionNone;
}

int32_t CSpamCheck::GetMemoryUse() const
{
    int32_t bytes = 44 + name_.capacity;
    for (const std::unique_ptr<CRuleExpr>& list : lists_)
        if (list)
            bytes += list->GetMemoryUse();
    return bytes;
}

int CSpamCheck::Evaluate(int32_t length, const char* text, CStr* reason, CStr* excerpt, CLog* log)
{
    if (length <= 0 || !text || !*text)
        return kSpamCheckNoMatch;
    // The lists read a zero-terminated text: a NUL inside the length ends
    // it there; otherwise the length bytes are copied to end with one.
    if (const void* end = std::memchr(text, 0, static_cast<size_t>(length)))
        return EvaluateTerminated(static_cast<int32_t>(static_cast<const char*>(end) - text), text,
                                  reason, excerpt, log);
    const CStr copy(length, text);
    return EvaluateTerminated(copy.length, copy.data, reason, excerpt, log);
}

int CSpamCheck::Evaluate(const CStr& text, CStr* reason, CStr* excerpt, CLog* log)
{
    return Evaluate(text.data ? text.length : 0, text.data, reason, excerpt, log);
}

int CSpamCheck::Evaluate(const char* text, CStr* reason, CStr* excerpt, CLog* log)
{
    // strlen stops before the zero, so a text given this way is copied in the overload above.
    return Evaluate(text ? static_cast<int32_t>(std::strlen(text)) : 0, text, reason, excerpt, log);
}

// The position of a literal in literalSlot_ is its number in the filter, so both must grow
// together. Two allow literals and one mark literal give {0, 0, 2}. A list that cannot name its
// literals is marked unfiltered and adds none.
void CSpamCheck::BuildFilter()
{
    filter_ = CPatternAutomaton();
    literalSlot_.clear();
    std::vector<std::string> literals;
    for (int slot = 0; slot < kSlots; ++slot) {
        literals.clear();
        unfiltered_[slot] = lists_[slot] && !lists_[slot]->GetLiterals(literals);
        if (unfiltered_[slot])
            continue;
        for (const std::string& literal : literals) {
            filter_.Add(literal);
            literalSlot_.push_back(slot);
        }
    }
    filter_.Build();
}

void CSpamCheck::FilterText(int32_t length, const char* text, bool (&mayMatch)[kSlots]) const
{
    // Every entry is set before the early return, since the caller passes the array uninitialised.
    // Unfiltered lists are always tried; the others need one of their literals in the text.
    for (int slot = 0; slot < kSlots; ++slot)
        mayMatch[slot] = lists_[slot] && unfiltered_[slot];
    if (filter_.Count() == 0)
        return;
    std::vector<uint8_t> found;
    filter_.FindAll(text, length, found);
    // With slots {0, 0, 2} and only the last two literals found, the allow and mark lists are
    // tried.
    for (size_t literal = 0; literal < literalSlot_.size(); ++literal)
        if (found[literal])
            mayMatch[literalSlot_[literal]] = true;
}

// Match gets no length, so the text has to end with a zero; Evaluate sees to that. Without a
// match, reason and excerpt stay untouched.
int CSpamCheck::EvaluateTerminated(int32_t length, const char* text, CStr* reason, CStr* excerpt,
                                   CLog* log)
{
    bool mayMatch[kSlots];
    FilterText(length, text, mayMatch);
    CStr term;
    const SpamCheckSlot* matched = nullptr;
    for (const SpamCheckSlot& slot : kSpamCheckOrder) {
        int position = -1;
        // Match returns 0 for a hit and leaves the matching term for the reason. The first hit
        // ends the search, so an allowed text is never tested against the delete list.
        if (mayMatch[slot.slot] && lists_[slot.slot]->Match(text, &position, &term) == 0) {
            matched = &slot;
            break;
        }
    }
    if (!matched)
        return kSpamCheckNoMatch;
    const bool logged = log && log->Passes(kLogConfig, kLogDebug);
    // Building the reason costs several copies, so it is skipped when neither the caller nor the
    // log wants it.
    if (!reason && !excerpt && !logged)
        return matched->result;
    CStr shown;
    MakeExcerpt(length, text, shown);
    CStr own;
    // The log needs the sentence even when the caller passed no reason.
    CStr& out = reason ? *reason : own;
    out.Set(name_.length, name_.data);
    out.AppendSz(" check ");
    out.AppendSz(matched->verb);
    out.AppendSz(" (matched on '");
    out.Append(term.length, term.data);
    // A caller that takes the excerpt gets the text there, and the reason ends after the term: "X
    // check blocked (matched on 'abc')". Otherwise the text follows in the reason: "X check
    // blocked (matched on 'abc' for 'abc def')".
    if (excerpt) {
        out.AppendSz("')");
        excerpt->Set(shown.length, shown.data);
    } else {
        out.AppendSz("' for '");
        out.Append(shown.length, shown.data);
        out.AppendSz("')");
    }
    if (logged)
        log->Write(kLogConfig, kLogDebug, out.data);
    return matched->result;
}
