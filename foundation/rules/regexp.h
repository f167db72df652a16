// A compiled regular expression of the classic backtracking kind.
//
// Syntax: groups 1 to 9, alternation, greedy *, + and ?, ., ^ (start of the
// text), $ (end of the text), [set] and [^set], and \c for the character c
// itself (there are no escape classes). Matching is leftmost-first, not
// leftmost-longest. With caseSensitive 0, literals compare without regard to
// ASCII case; sets always compare exactly.
//
// Each Exec runs under a step budget, because patterns and texts both come
// from outside: a search that would backtrack for too long ends as no match
// with LastError() kTooComplex instead of holding up its thread.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

class CRegExp {
public:
    static constexpr int kGroups = 10;  // index 0 is the whole match
    static constexpr long kDefaultStepLimit = 10000000;  // tens of milliseconds at worst

    // LastError() after Compile or Exec.
    enum {
        kOk = 0,
        kNoMatch = -1,
        kTooComplex = -2,  // the step budget or the backtracking stack ran out
        kErrNullPattern = -10,
        kErrTooManyGroups = -11,
        kErrUnmatchedParen = -12,
        kErrEmptyOperand = -13,      // * or + on something that can match nothing
        kErrNestedQuantifier = -14,  // a quantifier right after a quantifier
        kErrNothingToRepeat = -15,   // a quantifier where an atom belongs
        kErrUnmatchedBracket = -16,
        kErrBadRange = -17,
        kErrTrailingBackslash = -18,
        kErrTooBig = -19,
        kErrNoMemory = -20,
    };

    CStr pattern;            // text last given to Compile
    int caseSensitive = 1;   // set by the owner before use
    // Positions into the text of the last successful Exec; null for a group
    // that took no part. A group inside a repetition reports its last pass.
    const char* groupStart[kGroups] = {};
    const char* groupEnd[kGroups] = {};

    CRegExp();
    ~CRegExp();
    CRegExp(const CRegExp&) = delete;
    CRegExp& operator=(const CRegExp&) = delete;

    // The object itself, or null for a null or malformed pattern (the
    // reason is in LastError()); a failed Compile leaves nothing to run.
    CRegExp* Compile(const char* text);
    // Offset in text of the leftmost match at or after start, or -1 for none,
    // a null text, a start outside the text, no compiled pattern, or a search
    // that ran out of budget (LastError() tells which). '^' matches only at
    // the start of text, also when the search resumes further on. A caller
    // that searches one text repeatedly passes its strlen as length (-1: it
    // is measured here).
    int Exec(const char* text, int32_t start = 0, int32_t length = -1);
    // The replacement with & and \0 to \9 expanded from the last match, a
    // doubled backslash and \& standing for a backslash and an ampersand; a
    // heap block the caller frees, or null when the replacement is null or
    // the last Exec found nothing.
    char* Substitute(const char* replacement) const;

    // Steps one Exec may take: nodes run plus characters scanned.
    void SetStepLimit(long steps) { stepLimit = steps; }
    long StepLimit() const { return stepLimit; }
    int LastError() const { return lastError; }

private:
    struct Program;
    struct Frame;

    std::unique_ptr<Program> program;
    Frame* frames = nullptr;  // backtracking stack (malloc'd, grown by realloc), kept between runs
    int32_t frameCapacity = 0;
    CStr lastMatch;  // copy of the last matched text; null data when none
    int32_t matchOffset[kGroups][2] = {};  // group bounds within lastMatch, -1 when unset
    long stepLimit = kDefaultStepLimit;
    int lastError = kOk;

    void ReleaseFrames();
    friend class RegExpMatcher;
};
