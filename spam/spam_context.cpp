/*
 * Keeps the verdict of the message being checked: flag bits, one reason with optional data, and
 * two word tables created on demand. Tests report through AddHit, which raises a flag and replaces
 * the reason, or for the weight action just counts a token. Mark, block and delete bits can stand
 * side by side, and the Is methods let the allowed bit outrank them. Reset has to come between
 * messages, since nothing else clears everything.
 */
#include "spam/spam_context.h"

#include "foundation/text/text_or_empty.h"
#include "message/word_table.h"
#include "spam/spam_verdict.h"

#include <cstring>

namespace {

constexpr uint32_t kSpamContextBuckets = 1000;

// The table in slot, made on first use.
CWordTable& WordTableIn(std::unique_ptr<CWordTable>& slot)
{
    if (!slot)
        slot = std::make_unique<CWordTable>(kSpamContextBuckets);
    return *slot;
}

void SetText(CStr& out, const char* text)
{
    // Has to come before strlen, which must not be given null; callers may pass no reason or data.
    text = TextOrEmpty(text);
    out.Set(static_cast<int32_t>(std::strlen(text)), text);
}

} // namespace

CSpamContext::CSpamContext() = default;
CSpamContext::~CSpamContext() = default;

CWordTable& CSpamContext::GetContentWords()
{
    return WordTableIn(contentWords_);
}

CWordTable& CSpamContext::GetWords()
{
    return WordTableIn(words_);
}

// The tables are emptied but kept, so references from GetWords and GetContentWords stay valid from
// one message to the next.
void CSpamContext::Reset()
{
    if (contentWords_)
        contentWords_->Clear();
    if (words_)
        words_->Clear();
    reason_.Set(0, nullptr);
    reasonData_.Set(0, nullptr);
    flags_ = 0;
}

bool CSpamContext::ShouldApply(int32_t action) const
{
    return SpamShouldApply(action, flags_);
}

// The record is marked as hit in every case, so false means that the verdict did not change, not
// that the test found nothing. The token matters for the weight action alone.
bool CSpamContext::AddHit(SpamHitRecord& hit, int32_t action, const char* token,
                          const char* reason, const char* data)
{
    hit.hit = 1;
    if (action == kSpamActionWeight) {
        if (token)
            GetWords().Increment(token, 1);
        return false;
    }
    if (!ShouldApply(action))
        return false;
    SetSpamVerdictFlag(action, flags_);
    ReplaceReason(reason, data);
    return true;
}

// With reason "Links" and number 7, an applied hit makes GetReasonText give "Links (7)".
bool CSpamContext::AddHitValue(SpamHitRecord& hit, int32_t action, const char* token,
                               const char* reason, int32_t number)
{
    CStr data;
    data.AppendLong(number);
    return AddHit(hit, action, token, reason, data.data);
}

// Unlike AddHit, does not ask ShouldApply. The flag is set first because SetReason tests the
// flags: while only the marked bit is set, the reason text is left as it was.
void CSpamContext::SetVerdict(int32_t action, const char* reason, const char* data)
{
    SetSpamVerdictFlag(action, flags_);
    if (reason)
        SetReason(reason, data);
}

void CSpamContext::SetReason(const char* reason, const char* data)
{
    if (flags_ & (kSpamAllowed | kSpamBlocked | kSpamDeleted))
        ReplaceReason(reason, data);
}

void CSpamContext::SetAllowed(const char* reason)
{
    // Assigned, not added, so earlier mark, block and delete bits are gone.
    flags_ = kSpamAllowed;
    SetText(reason_, reason);
}

void CSpamContext::SetMarked(const char* reason, const char* data)
{
    flags_ |= kSpamMarked;
    ReplaceReason(reason, data);
}

void CSpamContext::SetBlocked(const char* reason, const char* data)
{
    flags_ |= kSpamBlocked;
    ReplaceReason(reason, data);
}

void CSpamContext::SetDeleted(const char* reason, const char* data)
{
    flags_ |= kSpamDeleted;
    ReplaceReason(reason, data);
}

// Lowers the verdict to level and sets that level's bit even if it was not set before. Blocked
// plus deleted becomes marked alone for mark, and blocked alone for block. The reason stays,
// except for an unlisted level, which resets everything including the words.
void CSpamContext::Demote(int32_t level)
{
    switch (level) {
    case kSpamActionMark:
        flags_ = (flags_ & ~(kSpamBlocked | kSpamDeleted)) | kSpamMarked;
        break;
    case kSpamActionBlock:
        flags_ = (flags_ & ~kSpamDeleted) | kSpamBlocked;
        break;
    case kSpamActionWeight:
    case kSpamActionDelete:
    case kSpamActionAllow:
        break;
    default:
        Reset();
        break;
    }
}

// Removes one bit and leaves the others: deleted plus marked without delete is still marked.
void CSpamContext::ClearVerdict(int32_t level)
{
    switch (level) {
    case kSpamActionMark: flags_ &= ~kSpamMarked; break;
    case kSpamActionBlock: flags_ &= ~kSpamBlocked; break;
    case kSpamActionDelete: flags_ &= ~kSpamDeleted; break;
    case kSpamActionWeight:
    case kSpamActionAllow:
        break;
    default:
        Reset();
        break;
    }
}

bool CSpamContext::IsAllowed() const
{
    return (flags_ & kSpamAllowed) != 0;
}

bool CSpamContext::IsMarked() const
{
    return !IsAllowed() && (flags_ & kSpamMarked) != 0;
}

bool CSpamContext::IsBlocked() const
{
    return !IsAllowed() && (flags_ & kSpamBlocked) != 0;
}

bool CSpamContext::IsDeleted() const
{
    return !IsAllowed() && (flags_ & kSpamDeleted) != 0;
}

bool CSpamContext::IsRejected() const
{
    return !IsAllowed() && (flags_ & (kSpamBlocked | kSpamDeleted)) != 0;
}

// The exact opposite of IsRejected; a message that is only marked counts as open.
bool CSpamContext::IsOpen() const
{
    return IsAllowed() || (flags_ & (kSpamBlocked | kSpamDeleted)) == 0;
}

void CSpamContext::ClearWords()
{
    if (words_)
        words_->Clear();
}

// Tests the pointer instead of calling GetWords, which would create the table.
bool CSpamContext::HasWords() const
{
    return words_ && words_->entryCount > 0;
}

void CSpamContext::GetReasonText(CStr& out) const
{
    out.Set(reason_.length, reason_.data);
    if (reasonData_.length > 0) {
        out.AppendSz(" (");
        out.Append(reasonData_.length, reasonData_.data);
        out.AppendChar(')');
    }
}

// Both texts change together, so data of an earlier reason never stands beside a new one; null
// data empties it.
void CSpamContext::ReplaceReason(const char* reason, const char* data)
{
    SetText(reason_, reason);
    SetText(reasonData_, data);
}
