// Reading a rule from the configuration.
#include "mailcore/rules/rule.h"

#include "core/config/config.h"
#include "core/logs/log.h"
#include "foundation/time/date_parse.h"
#include "foundation/containers/sz_list.h"

#include <algorithm>
#include <climits>
#include <string>

namespace {

// The stored text split at any byte of separators, empty items dropped.
std::unique_ptr<CSZList> SplitAtAny(const CStr& text, const char* separators)
{
    // With the address separators, "a, b" gives "a", then an empty item between comma and blank,
    // which is dropped, then "b".
    auto list = std::make_unique<CSZList>(4);
    std::string_view rest(text.data ? text.data : "", text.length);
    while (!rest.empty()) {
        size_t end = rest.find_first_of(separators);
        std::string item(rest.substr(0, end));
        if (!item.empty())
            list->AddCopy(item.c_str());
        // Skips the item and its separator. Without a further separator the item was the whole
        // rest, and emptying the rest ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return list;
}

}  // namespace

// The name is read first because it decides whether the rule exists. The other conditions are then
// replaced one by one, and the setters leave the modified flag at 1.
int CRule::Configure(CConfig& config, CXMLElement* descriptor, const char* keyPrefix, int32_t record,
                     int32_t subrecord, CLog* log)
{
    // The string returned lives until the end of the calling statement, long enough for the
    // c_str() handed to each read.
    auto key = [keyPrefix](const char* word) { return std::string(keyPrefix ? keyPrefix : "") + word; };

    CStr text;
    if (config.GetString(descriptor, key("name").c_str(), text, nullptr, record, subrecord) != 0)
        return 0;
    SetNameOnly(text.data);
    MakeId(text.data);
    // text serves several keys; it is cleared before each read so that one key's value can't pass
    // for the next one's.
    text.Set(0, nullptr);
    config.GetString(descriptor, key("description").c_str(), text, nullptr, record, subrecord);
    SetDescription(text.data);

    // Choice 0 selects the Date: header; starting at -1 keeps an unread key from selecting it.
    int32_t choice = -1;
    config.GetChoice(descriptor, key("datesource").c_str(), &choice, nullptr, record, subrecord);
    useSentDate = choice == 0 ? 1 : 0;
    uint32_t flagSet = 0;
    config.GetFlags(descriptor, key("directions").c_str(), &flagSet, nullptr, record, subrecord);
    // The stored direction bits lie one place higher than the rule's: stored 6 becomes 3, inbound
    // and outbound. The types need no shift, as Match tests bit n for type n.
    directions = flagSet >> 1;
    flagSet = 0;
    config.GetFlags(descriptor, key("types").c_str(), &flagSet, nullptr, record, subrecord);
    types = flagSet;

    // The address lists split at blanks and signs, the text lists at commas
    // only (a blank after a comma belongs to the next pattern).
    struct PatternKey {
        const char* word;
        const char* separators;
        // The setter that takes the split list over.
        void (CRule::*set)(CSZList&);
    };
    static const PatternKey kPatternKeys[] = {
        {"recipientmatches", ", +|\\/", &CRule::SetRecipientPatterns},
        {"frommatches", ", +|\\/", &CRule::SetSenderPatterns},
        {"subjectmatches", ",", &CRule::SetSubjectPatterns},
        {"contentmatches", ",", &CRule::SetContentPatterns},
    };
    // Calling the setter with an empty list first removes patterns from an earlier Configure, even
    // when the key is no longer stored.
    for (const PatternKey& patternKey : kPatternKeys) {
        CSZList none;
        (this->*patternKey.set)(none);
        text.Set(0, nullptr);
        if (config.GetString(descriptor, key(patternKey.word).c_str(), text, nullptr, record, subrecord) == 0)
            (this->*patternKey.set)(*SplitAtAny(text, patternKey.separators));
    }

    text.Set(0, nullptr);
    if (config.GetString(descriptor, key("contentlang").c_str(), text, nullptr, record, subrecord) == 0)
        contentLanguage.Set(text.length, text.data);

    // Sizes in KB; a size past what the bound holds is taken as the largest.
    auto bytes = [&](const char* word) {
        // Multiplied in 64 bits: 3 KB gives 3072, while 2097152 KB would be 2147483648, one more
        // than the field holds, and becomes 2147483647. A result of 0 or less sets no bound, since
        // Match tests for bounds above 0.
        int32_t kilobytes = 0;
        config.GetInt(descriptor, key(word).c_str(), &kilobytes, nullptr, record, subrecord);
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{kilobytes} * 1024, INT32_MIN, INT32_MAX));
    };
    minimumSize = bytes("minsize");
    maximumSize = bytes("maxsize");

    // Monday to Friday are bits 2 to 6, a value of 124.
    flagSet = 0;
    config.GetFlags(descriptor, key("days").c_str(), &flagSet, nullptr, record, subrecord);
    // Bits past Saturday ("All" sets them) name no day.
    weekdays = flagSet & kRuleEveryDay;
    // MatchDateAndTime rejects every message when no day bit is set.
    if (weekdays == 0 && log)
        log->PrintfStr(kLogConfig, kLogGeneral, "Rule '%s' set to match no week days, it will never trigger", name);

    // The range is set even when neither date is stored. Both ends are then 0, which
    // MatchDateAndTime takes as open on both sides.
    auto range = std::make_unique<CRuleDateRange>();
    text.Set(0, nullptr);
    config.GetString(descriptor, key("datestart").c_str(), text, nullptr, record, subrecord);
    // An empty text is not parsed; it leaves this side open.
    range->start = text.length > 0 ? ParseDateString(text.data) : 0;
    text.Set(0, nullptr);
    config.GetString(descriptor, key("dateend").c_str(), text, nullptr, record, subrecord);
    range->end = text.length > 0 ? ParseDateString(text.data) : 0;
    SetDateRange(std::move(range));

    // Seconds of the day. The window is created even with both at 0, whereas LoadFilterXML creates
    // one only when an hour differs from 0.
    int32_t start = 0;
    int32_t end = 0;
    config.GetTimeOfDay(descriptor, key("timestart").c_str(), &start, nullptr, record, subrecord);
    config.GetTimeOfDay(descriptor, key("timeend").c_str(), &end, nullptr, record, subrecord);
    SetTimeWindow(std::make_unique<CTimeWindow>(start, end));
    return 1;
}
