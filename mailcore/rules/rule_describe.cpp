// A rule's conditions in words.
#include "mailcore/rules/rule.h"

#include "foundation/containers/sz_list.h"
#include "foundation/time/date_text.h"

namespace {

// Appends the joiner (when out already holds a clause) and the phrase.
void AppendClause(CStr& out, const char* joiner, const char* phrase)
{
    // The test is on the whole of out, so text the caller put there before Describe also gets a
    // joiner after it.
    if (out.length > 0)
        out.AppendSz(joiner);
    out.AppendSz(phrase);
}

// "<phrase>  'a', or 'b'" for a pattern list; false when there is none.
bool AppendPatternClause(CStr& out, const char* phrase, const CWildList* patterns)
{
    // Callers pass the list pointer unchecked; a rule without that list has null here.
    if (!patterns || patterns->count == 0)
        return false;
    AppendClause(out, " and ", phrase);
    out.AppendSz("  '");
    // The separator closes one quotation and opens the next, so only the outermost quotes are
    // added around the joined list.
    patterns->Join(out, "', or '", 0, 0);
    out.AppendChar('\'');
    return true;
}

// A tri-state: nothing for 0, "not <phrase>" for 1, the phrase for 2. True
// when a clause was written.
bool AppendTriState(CStr& out, const char* joiner, int32_t value, const char* phrase)
{
    // Values other than 1 and 2 write nothing and report false, which the callers use to pick the
    // next joiner.
    if (value != 1 && value != 2)
        return false;
    // The joiner has to come before "not ". For 2 the phrase is empty and this call adds the
    // joiner alone.
    AppendClause(out, joiner, value == 1 ? "not " : "");
    out.AppendSz(phrase);
    return true;
}

}  // namespace

// Appends clause by clause in a fixed order and leaves the existing content of out in place.
// Conditions that Match does not test, such as importance, are put in words too.
int CRule::Describe(CStr& out) const
{
    if (importance == 1 || importance == 2) {
        AppendClause(out, " and ", "importance matches");
        out.AppendSz(importance == 1 ? " 'High'" : " 'Low'");
    }
    // The range check also guards the table index below: sensitivity 2 reads entry 1, 'Private'.
    if (sensitivity >= 1 && sensitivity <= 3) {
        static const char* const kSensitivity[] = {" 'Personal'", " 'Private'", " 'Confidential'"};
        AppendClause(out, " and ", "sensivitity matches");
        out.AppendSz(kSensitivity[sensitivity - 1]);
    }
    AppendPatternClause(out, "recipient matches", recipientPatterns_.get());
    AppendTriState(out, " and ", onlyMatchedRecipients, "there are only matched recipients");
    // Remembers whether the To clause was written, so that the CC clause follows it with "or" but
    // follows any other clause with "and".
    bool toWritten = AppendTriState(out, " and ", recipientsInTo, "recipients are all in To field");
    AppendTriState(out, toWritten ? " or " : " and ", recipientsInCc, "recipients are all in CC field");
    AppendPatternClause(out, "sender matches", senderPatterns_.get());
    AppendTriState(out, " or ", senderInAddressBook, "address book listed sender");
    AppendTriState(out, " or ", senderWhitelisted, "whitelisted sender");
    // The three message kinds form one group: the first one written is joined with "and", later
    // ones with "or". With out of office unset and non delivery set, the meeting clause still gets
    // "or".
    bool officeWritten = AppendTriState(out, " and ", outOfOffice, "out of office reponse");
    bool reportWritten = AppendTriState(out, officeWritten ? " or " : " and ", nonDelivery, "non delivery report");
    AppendTriState(out, officeWritten || reportWritten ? " or " : " and ", meetingInvite, "meeting invite");
    AppendTriState(out, " and ", attachment, "file attached");
    AppendPatternClause(out, "subject matches", subjectPatterns_.get());
    AppendPatternClause(out, "content matches", ContentPatterns());

    // A bound of 0 or less counts as absent, as in Match. A minimum of 1024 alone gives "size is
    // over 1024 bytes"; the size 1024 itself does not match.
    if (minimumSize > 0 || maximumSize > 0) {
        AppendClause(out, " and ", "size is ");
        if (minimumSize > 0 && maximumSize > 0)
            out.AppendFormat("between %ld and %ld bytes", static_cast<long>(minimumSize), static_cast<long>(maximumSize));
        else if (minimumSize > 0)
            out.AppendFormat("over %ld bytes", static_cast<long>(minimumSize));
        else
            out.AppendFormat("under %ld bytes", static_cast<long>(maximumSize));
    }
    // Configure sets a range even when no date is stored, so a pointer that is not null does not
    // yet mean there is a condition.
    if (dateRange_ && (dateRange_->start != 0 || dateRange_->end != 0)) {
        AppendClause(out, " and ", "date within range ");
        AppendDate(out, dateRange_->start, 1);
        out.AppendSz(" and ");
        AppendDate(out, dateRange_->end, 1);
    }
    // The window may exist with both ends at 0, as after Configure, and is then left out. The text
    // shows whole hours: 30600 seconds, half past eight, is written as 8.
    if (timeWindow_ && (timeWindow_->start != 0 || timeWindow_->end != 0)) {
        AppendClause(out, " and ", "between the hours ");
        out.AppendFormat("%ld and %ld", static_cast<long>(timeWindow_->start / 3600),
                         static_cast<long>(timeWindow_->end / 3600));
    }
    // Every day (254) is no restriction and is left out, as is an empty set.
    if (weekdays != 0 && weekdays != kRuleEveryDay) {
        // Monday first, Sunday (bit 1) last.
        static const char* const kDays[] = {"mon ", "tue ", "wed ", "thu ", "fri ", "sat ", "sun "};
        // Runs parallel to kDays, so both tables must keep the same order. Weekdays of 130, bits 1
        // and 7, give "sat sun ".
        static const uint32_t kDayBits[] = {1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7, 1u << 1};
        AppendClause(out, " and ", "on the days ");
        for (int day = 0; day < 7; ++day)
            if (weekdays & kDayBits[day])
                out.AppendSz(kDays[day]);
    }
    if (useSentDate == 1)
        AppendClause(out, " and ", "using sent date");
    return 0;
}
