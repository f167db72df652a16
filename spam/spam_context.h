// The verdict reached so far for the message being checked, its reason, and
// the two word tables the pattern matcher classifies. Every spam test
// reports its finding here. One context per running check, reused for each
// message after Reset; used by one thread and takes no lock.
#pragma once

#include "foundation/text/binstr.h"
#include "spam/spam_hit_record.h"

#include <cstdint>
#include <memory>

class CWordTable;

class CSpamContext {
public:
    CSpamContext();
    CSpamContext(const CSpamContext&) = delete;
    CSpamContext& operator=(const CSpamContext&) = delete;
    virtual ~CSpamContext();

    // The content word table (subject, visible text, downloaded pages) and
    // the message word table (weight tokens, header features; the content
    // words are merged into it before classifying): each made with 1000
    // buckets on first use and kept until the context goes.
    CWordTable& GetContentWords();
    CWordTable& GetWords();

    // Empties the word tables that exist (keeping them), the reason and its
    // data, and the flags: the state for the next message.
    void Reset();

    // Whether a finding with this action may still change the verdict
    // (SpamShouldApply on the flags).
    bool ShouldApply(int32_t action) const;

    // Records a test's finding. hit.hit becomes 1 on every call. A weight
    // finding counts token once more in the message word table, whatever the
    // verdict, and returns false. Any other action, while it still applies,
    // ORs its flag into the verdict, replaces the reason and data (null as
    // empty) and returns true; else false. reason, data and token may be null.
    bool AddHit(SpamHitRecord& hit, int32_t action, const char* token, const char* reason,
                const char* data);
    // As AddHit, with the decimal text of number as the reason data.
    bool AddHitValue(SpamHitRecord& hit, int32_t action, const char* token, const char* reason,
                     int32_t number);

    // ORs the action's flag without the precedence test; with a reason, then
    // SetReason(reason, data).
    void SetVerdict(int32_t action, const char* reason, const char* data);
    // Replaces reason and data (null as empty) only while the verdict is
    // allowed, blocked or deleted: a verdict only marked keeps its reason.
    void SetReason(const char* reason, const char* data);
    // Replaces reason and data (null as empty) whatever the verdict, for a
    // test that states what it found even when the verdict stays.
    void ReplaceReason(const char* reason, const char* data);
    // The flags become allowed alone and the reason is replaced; the reason
    // data stays.
    void SetAllowed(const char* reason);
    // Each ORs its flag and replaces reason and data, without the precedence
    // test.
    void SetMarked(const char* reason, const char* data);
    void SetBlocked(const char* reason, const char* data);
    void SetDeleted(const char* reason, const char* data);

    // Lowers the verdict to an action still enabled: to mark, blocked and
    // deleted are cleared and marked set; to block, deleted is cleared and
    // blocked set. Weight, delete and allow change nothing; any other level
    // resets the context.
    void Demote(int32_t level);
    // Clears the flag of mark, block or delete; weight and allow change
    // nothing; any other level resets the context.
    void ClearVerdict(int32_t level);

    // The predicates read the flags; all but IsAllowed are false once allowed.
    bool IsAllowed() const;
    bool IsMarked() const;
    bool IsBlocked() const;
    bool IsDeleted() const;
    // Blocked or deleted.
    bool IsRejected() const;
    // Allowed, or neither blocked nor deleted: the costlier tests still run.
    bool IsOpen() const;
    uint32_t GetFlags() const { return flags_; }

    // Empties the message word table when it exists.
    void ClearWords();
    // The message word table exists and holds a word.
    bool HasWords() const;

    const CStr& GetReason() const { return reason_; }
    const CStr& GetReasonData() const { return reasonData_; }
    // out becomes the reason, followed by " (", the data and ")" when there
    // is data.
    void GetReasonText(CStr& out) const;

private:
    uint32_t flags_ = 0;
    std::unique_ptr<CWordTable> contentWords_;
    std::unique_ptr<CWordTable> words_;
    CStr reason_;
    CStr reasonData_;
};
