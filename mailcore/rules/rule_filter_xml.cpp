// A rule's conditions as the `filter` element of a mailbox rule.
#include "mailcore/rules/rule.h"

#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/split.h"

#include <algorithm>
#include <cstring>

namespace {

// A CStr that was never filled may hold null data; the writer is given an empty string instead.
void WriteTextAttribute(CStr& out, const char* name, const CStr& value)
{
    XMLWriteAttribute(out, -1, name, value.length, value.data ? value.data : "");
}

// Joins at commas because ChildPatterns splits there. A pattern must therefore hold no comma to
// come back whole; the lists read by Configure and LoadFilterXML are split at commas and meet
// this.
void WritePatterns(CStr& out, const char* name, const CWildList* patterns)
{
    // No element is written for an absent list, and reading finds no child and calls no setter.
    if (!patterns || patterns->count == 0)
        return;
    CStr joined;
    patterns->Join(joined, ",", 0, 0);
    XMLWriteElement(out, -1, name, joined.length, joined.data);
}

// A missing attribute reads as 0, the counterpart of WriteNumberAttribute, which leaves zeros out.
// Text that does not begin with a number gives 0 as well.
int64_t AttributeNumber(const CXMLElement& element, const char* name)
{
    const char* value = element.GetAttribute(name);
    return value ? std::strtoll(value, nullptr, 10) : 0;
}

// The child's text split at "," into a new list, or null when the child is
// missing or empty.
std::unique_ptr<CSZList> ChildPatterns(CXMLElement& filter, const char* name)
{
    // Null tells LoadFilterXML to skip the setter for this child.
    const char* text = filter.GetChildText(name);
    if (!text || !*text)
        return nullptr;
    return std::unique_ptr<CSZList>(SplitToList(CStr(text), ",", 4));
}

}  // namespace

// Takes 64 bits so that the dates and the unsigned bit sets pass through the same function without
// loss.
void CRule::WriteNumberAttribute(CStr& out, const char* name, int64_t value)
{
    if (value == 0)
        return;
    CStr number;
    number.AppendInt64(value);
    XMLWriteAttribute(out, -1, name, number.length, number.data);
}

// Writes in the order the XML needs: the start tag with all its attributes, then the pattern
// children, then the end tag. The attribute and child names must stay the same as those in
// LoadFilterXML.
void CRule::WriteFilterXML(CStr& out)
{
    XMLWriteOpenTag(out, nullptr, -1, "filter", 1);
    WriteTextAttribute(out, "uid", id);
    WriteTextAttribute(out, "name", name);
    WriteTextAttribute(out, "desc", description);
    WriteNumberAttribute(out, "enable", enabled);
    WriteNumberAttribute(out, "imp", importance);
    WriteNumberAttribute(out, "sens", sensitivity);
    WriteNumberAttribute(out, "dir", directions);
    WriteNumberAttribute(out, "typ", types);
    WriteNumberAttribute(out, "flg", flags);
    WriteNumberAttribute(out, "rcpto", onlyMatchedRecipients);
    WriteNumberAttribute(out, "rcptt", recipientsInTo);
    WriteNumberAttribute(out, "rcptc", recipientsInCc);
    WriteNumberAttribute(out, "rcpta", senderInAddressBook);
    WriteNumberAttribute(out, "rcptw", senderWhitelisted);
    WriteNumberAttribute(out, "oof", outOfOffice);
    WriteNumberAttribute(out, "ndr", nonDelivery);
    WriteNumberAttribute(out, "meet", meetingInvite);
    WriteNumberAttribute(out, "att", attachment);
    WriteNumberAttribute(out, "mins", minimumSize);
    WriteNumberAttribute(out, "maxs", maximumSize);
    if (timeWindow_) {
        // The window is kept in whole hours: 30600 seconds is written as 8 and read back as 28800.
        WriteNumberAttribute(out, "mint", timeWindow_->start / 3600);
        WriteNumberAttribute(out, "maxt", timeWindow_->end / 3600);
    }
    if (dateRange_) {
        // Dates are written in full seconds, so they come back unchanged; an open side is 0 and
        // gets no attribute.
        WriteNumberAttribute(out, "mind", dateRange_->start);
        WriteNumberAttribute(out, "maxd", dateRange_->end);
    }
    // The full set must be written as 254, because a missing attribute reads as 0 and a rule with
    // no weekday matches nothing.
    WriteNumberAttribute(out, "days", weekdays);
    WriteNumberAttribute(out, "date", useSentDate == 1 ? 1 : 0);
    // Ends the start tag; an attribute has to be written before this line.
    out.AppendSz(">\n");
    WritePatterns(out, "rcpt", recipientPatterns_.get());
    WritePatterns(out, "from", senderPatterns_.get());
    WritePatterns(out, "subj", subjectPatterns_.get());
    WritePatterns(out, "cont", ContentPatterns());
    out.AppendSz("</filter>\r\n");
    // What was written is now the current state, so RuleChanged reports false until a setter runs
    // again.
    modified = 0;
}

// The counterpart of WriteFilterXML. It uses the setters for texts, lists, range and window, and
// fills the plain fields directly.
int CRule::LoadFilterXML(CXMLElement& filter)
{
    // The stored id is kept: SetName would make a new one on each load. A missing attribute gives
    // null, which the setter stores as an empty text.
    SetId(filter.GetAttribute("uid"));
    SetNameOnly(filter.GetAttribute("name"));
    SetDescription(filter.GetAttribute("desc"));
    enabled = filter.GetAttributeBool("enable");
    // For the numbers from here to the size bounds, 0 is the neutral value, so an attribute left
    // out by the writer restores "any", "not tested" or "no bound".
    importance = static_cast<int32_t>(AttributeNumber(filter, "imp"));
    sensitivity = static_cast<int32_t>(AttributeNumber(filter, "sens"));
    directions = static_cast<uint32_t>(AttributeNumber(filter, "dir"));
    types = static_cast<uint32_t>(AttributeNumber(filter, "typ"));
    flags = static_cast<int32_t>(AttributeNumber(filter, "flg"));
    onlyMatchedRecipients = static_cast<int32_t>(AttributeNumber(filter, "rcpto"));
    recipientsInTo = static_cast<int32_t>(AttributeNumber(filter, "rcptt"));
    recipientsInCc = static_cast<int32_t>(AttributeNumber(filter, "rcptc"));
    senderInAddressBook = static_cast<int32_t>(AttributeNumber(filter, "rcpta"));
    senderWhitelisted = static_cast<int32_t>(AttributeNumber(filter, "rcptw"));
    outOfOffice = static_cast<int32_t>(AttributeNumber(filter, "oof"));
    nonDelivery = static_cast<int32_t>(AttributeNumber(filter, "ndr"));
    meetingInvite = static_cast<int32_t>(AttributeNumber(filter, "meet"));
    attachment = static_cast<int32_t>(AttributeNumber(filter, "att"));
    minimumSize = static_cast<int32_t>(AttributeNumber(filter, "mins"));
    maximumSize = static_cast<int32_t>(AttributeNumber(filter, "maxs"));

    // Hours of the day; a number past the day is taken as its end.
    int64_t startHour = std::clamp<int64_t>(AttributeNumber(filter, "mint"), 0, 24);
    // A negative hour becomes 0. With 30 stored the end is 24, or 86400 seconds.
    int64_t endHour = std::clamp<int64_t>(AttributeNumber(filter, "maxt"), 0, 24);
    // One hour other than 0 is enough: 0 and 8 give a window from 0 to 28800 seconds.
    if (startHour != 0 || endHour != 0)
        SetTimeWindow(std::make_unique<CTimeWindow>(static_cast<int32_t>(startHour * 3600),
                                                    static_cast<int32_t>(endHour * 3600)));
    int64_t startDate = AttributeNumber(filter, "mind");
    int64_t endDate = AttributeNumber(filter, "maxd");
    // One date is enough; the other side stays 0 and thus open.
    if (startDate != 0 || endDate != 0)
        SetDateRange(std::make_unique<CRuleDateRange>(CRuleDateRange{startDate, endDate}));
    weekdays = static_cast<uint32_t>(AttributeNumber(filter, "days"));
    useSentDate = filter.GetAttributeBool("date");

    struct PatternChild {
        const char* name;
        // The setter that takes the child's patterns over.
        void (CRule::*set)(CSZList&);
    };
    static const PatternChild kChildren[] = {
        {"rcpt", &CRule::SetRecipientPatterns},
        {"from", &CRule::SetSenderPatterns},
        {"subj", &CRule::SetSubjectPatterns},
        {"cont", &CRule::SetContentPatterns},
    };
    // The setter moves the strings out of the temporary list, which is then destroyed at the end
    // of each pass.
    for (const PatternChild& child : kChildren)
        if (std::unique_ptr<CSZList> patterns = ChildPatterns(filter, child.name))
            (this->*child.set)(*patterns);
    // Has to come last, since the setters above have raised the flag. Without it a rule just read
    // would count as changed.
    modified = 0;
    return 0;
}
