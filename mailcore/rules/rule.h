// The generic message rule: the conditions that decide whether a message
// matches (directions, type, sender, recipients, message kind, day, date
// range, time of day, size, subject, content and language), tested by the
// router, the auto-responder, the alerter and the mailbox filter rules.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "foundation/time/time_window.h"
#include "foundation/rules/wild_list.h"
#include "mailcore/phrase_list.h"

#include <cstdint>
#include <memory>

class CConfig;
class CEmail;
class CLanguageIdentifier;
class CLog;
class CRuleMessage;
class CSZList;
class CXMLElement;

// A range of times in seconds since 1970; 0 leaves that side open. Both
// ends belong to the range.
struct CRuleDateRange {
    int64_t start = 0;
    int64_t end = 0;
};

// Values of the tri-state conditions.
enum : int32_t {
    kRuleNotTested = 0,
    kRuleMustNotHold = 1,
    kRuleMustHold = 2,
};

// Weekday bits: bit 1 Sunday up to bit 7 Saturday.
inline constexpr uint32_t kRuleEveryDay = 254;
// Content is searched in chunks of this many bytes.
inline constexpr int32_t kRuleContentChunk = 131072;

class CRule {
public:
    int32_t enabled = 1;             // a mailbox rule's switch; Match does not test it
    int32_t importance = 0;          // 0 any, 1 High, 2 Low; described, not tested
    CStr id;
    CStr name;
    CStr description;
    uint32_t directions = 0;         // 1 inbound, 2 outbound, 4 relayed, 8 internal; 0 any
    uint32_t types = 0;              // bit n accepts type number n; 0 any
    int32_t flags = 0;               // kept in the XML form only
    int32_t sensitivity = 0;         // 0 any, 1 Personal, 2 Private, 3 Confidential; not tested
    int32_t onlyMatchedRecipients = kRuleNotTested;
    int32_t recipientsInTo = kRuleNotTested;
    int32_t recipientsInCc = kRuleNotTested;
    int32_t senderInAddressBook = kRuleNotTested;  // described, not tested
    int32_t senderWhitelisted = kRuleNotTested;    // described, not tested
    int32_t outOfOffice = kRuleNotTested;
    int32_t nonDelivery = kRuleNotTested;
    int32_t meetingInvite = kRuleNotTested;
    int32_t attachment = kRuleNotTested;
    CStr contentLanguage;            // a language's display name, or "Any"
    // Set by the owner that classifies languages (the router); not owned.
    // Without it the language is not tested.
    CLanguageIdentifier* languageIdentifier = nullptr;
    int32_t minimumSize = 0;         // bytes; 0 no lower bound
    int32_t maximumSize = 0;         // bytes; 0 no upper bound
    uint32_t weekdays = kRuleEveryDay;
    int32_t useSentDate = 0;         // 1: the date tests use the Date: header
    int32_t modified = 1;
    // Where "now" comes from: the time of processing and new ids.
    ClockSource clock = SystemSeconds;

    CRule() = default;
    CRule(const CRule&) = delete;
    CRule& operator=(const CRule&) = delete;
    virtual ~CRule();

    // Reads the rule from the configuration: the keys are keyPrefix (the
    // owner's, such as "router:route:rule:") followed by name, description,
    // datesource, directions, types, recipientmatches, frommatches,
    // subjectmatches, contentmatches, contentlang, minsize and maxsize (KB),
    // days, datestart, dateend, timestart and timeend, read for record and
    // subrecord through the descriptor, whose defaults stand for keys not
    // stored. 0, with nothing changed, when the name is not stored; else 1.
    // A rule set to no weekday is logged (when log is given): it never
    // matches.
    virtual int Configure(CConfig& config, CXMLElement* descriptor, const char* keyPrefix, int32_t record,
                          int32_t subrecord, CLog* log);

    // The pattern lists; null when absent. Recipient and sender lists are
    // wildcard lists (a plain pattern matches every address that begins
    // with it); subject and content lists match anywhere in the text. All
    // are without regard to case.
    const CWildList* RecipientPatterns() const { return recipientPatterns_.get(); }
    const CWildList* SenderPatterns() const { return senderPatterns_.get(); }
    const CWildSubList* SubjectPatterns() const { return subjectPatterns_.get(); }
    const CWildSubList* ContentPatterns() const { return contentPatterns_ ? &contentPatterns_->List() : nullptr; }
    // Length of the longest content pattern; 0 without content patterns.
    int32_t LongestContentPattern() const { return contentPatterns_ ? contentPatterns_->Longest() : 0; }
    const CRuleDateRange* DateRange() const { return dateRange_.get(); }
    const CTimeWindow* TimeWindow() const { return timeWindow_.get(); }

    // Setters; each sets the modified flag. The pattern setters take the
    // list's strings over and leave the caller's list empty; a list without
    // patterns leaves the rule without that list.
    void SetNameOnly(const char* text);
    void SetId(const char* text);
    void SetDescription(const char* text);
    void SetRecipientPatterns(CSZList& patterns);
    void SetSenderPatterns(CSZList& patterns);
    void SetSubjectPatterns(CSZList& patterns);
    void SetContentPatterns(CSZList& patterns);
    void SetDateRange(std::unique_ptr<CRuleDateRange> range);
    void SetTimeWindow(std::unique_ptr<CTimeWindow> window);
    // The name, a new id made from it, and the description (null clears it).
    void SetName(const char* text, const char* descriptionText);
    // The id: the text with each run of blanks, punctuation and accented
    // Latin-1 letters turned into "_", then the current time and a random
    // number, both in small hexadecimal.
    void MakeId(const char* text);

    // kRuleMatched when the message meets every condition, else the reason
    // of the first that fails (rule_result.h). Changes nothing in the message
    // but the "lang" meta value, set when the language had to be classified.
    int Match(CRuleMessage& message) const;
    int Match(CEmail& email) const;

    // Appends the conditions in words ("subject matches  'offer' and size
    // is over 1024 bytes"); nothing for a rule without conditions. 0.
    int Describe(CStr& out) const;

    // The conditions as the mailbox keeps them: the attributes and pattern
    // children of a `filter` element. Reading clears the modified flag and
    // returns 0; writing appends the element and clears the flag.
    int LoadFilterXML(CXMLElement& filter);
    void WriteFilterXML(CStr& out);

protected:
    // Appends ' name="value"' in decimal; nothing for 0.
    static void WriteNumberAttribute(CStr& out, const char* name, int64_t value);

private:
    // A list of the patterns (taken over from patterns), or null when it holds none.
    template <class List>
    static std::unique_ptr<List> TakePatterns(CSZList& patterns);
    // Whether one chunk of body text holds a content pattern.
    bool ChunkHoldsContent(const char* text, int32_t length) const;
    int MatchRecipients(CRuleMessage& message) const;
    int MatchDateAndTime(CRuleMessage& message) const;
    int MatchContent(CRuleMessage& message) const;
    int MatchLanguage(CRuleMessage& message) const;

    std::unique_ptr<CWildList> recipientPatterns_;
    std::unique_ptr<CWildList> senderPatterns_;
    std::unique_ptr<CWildSubList> subjectPatterns_;
    // The plain content patterns are found in one pass.
    std::unique_ptr<CPhraseList> contentPatterns_;
    std::unique_ptr<CRuleDateRange> dateRange_;
    std::unique_ptr<CTimeWindow> timeWindow_;
};
