// The e-mail's SMTP envelope: HELO, Received: line, sender and recipients.
#include "message/email_envelope.h"

#include "foundation/text/ascii_case.h"
#include "foundation/containers/sz_list.h"
#include "foundation/time/date_text.h"
#include "foundation/time/time_clock.h"
#include "message/email_address.h"
#include "message/mime_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

// Collects one delivery's envelope and turns it into text: a Received: value from the HELO name
// and the received time, and an X-Sender and X-RcptTo block from the sender and the recipients.
// BuildReceivedLine reads helo_ and receivedTime_ as they are at that moment, so SetHelo has to
// run before it; without them the client's IP and the current time stand in. Every way of adding a
// recipient checks first, so recipients_ holds no empty entry and no two that differ only in case.
// Removing and sorting move entries, so an index does not outlive either.
void CEmailEnvelope::SetHeloName(const char* helo)
{
    helo_.Set(helo ? static_cast<int32_t>(std::strlen(helo)) : 0, helo);
}

void CEmailEnvelope::SetHelo(const char* helo, int64_t time)
{
    SetHeloName(helo);
    receivedTime_ = time ? time : GetTimeCached();
}

void CEmailEnvelope::BuildReceivedLine(const CStr& clientIP, const char* host, const char* hostIP)
{
    if (clientIP.length <= 0)
        return;
    CStr line("from ");
    line.AppendSz(helo_.length > 0 ? helo_.data : clientIP.data);
    line.AppendSz(" ([");
    line.AppendSz(clientIP.data);
    line.AppendSz("]) by ");
    line.AppendSz(host);
    line.AppendSz(" ([");
    line.AppendSz(hostIP);
    // The line break and the spaces fold the value: a header continuation line must begin with
    // white space.
    line.AppendSz("]);\r\n          ");
    // The RFC 5322 date with its numeric zone; the day and month names are
    // the fixed English ones whatever the locale.
    const time_t received = static_cast<time_t>(receivedTime_ ? receivedTime_ : GetTimeCached());
    std::tm fields{};
    char clock[16];
    // The clock is formatted before the date is appended, so a failure there leaves both out. The
    // fixed "+0000" holds because gmtime_r gives UTC.
    if (gmtime_r(&received, &fields) && std::strftime(clock, sizeof clock, " %H:%M:%S +0000", &fields) > 0 &&
        AppendDateText(line, received, 0) > 0)
        line.AppendSz(clock);
    receivedLine_.Set(0, nullptr);
    receivedLine_.MoveFrom(line);
}

void CEmailEnvelope::SetSender(const char* text)
{
    if (!sender_)
        sender_ = std::make_unique<CEmailAddress>();
    sender_->Parse(text, nullptr);
}

void CEmailEnvelope::AddRecipient(const char* text)
{
    if (!text || !*text)
        return;
    char* copy = strdup(text);
    AddRecipientTaken(&copy);
}

bool CEmailEnvelope::AddRecipientTaken(char** text)
{
    if (!text || !*text)
        return false;
    // Ownership passes here whatever the result, and the caller's pointer is cleared so that it
    // cannot free the text again. The vector stores its own copy, so the text is freed below even
    // when added.
    char* taken = *text;
    *text = nullptr;
    const bool add = *taken && FindRecipient(taken) < 0;
    if (add)
        recipients_.emplace_back(taken);
    std::free(taken);
    return add;
}

void CEmailEnvelope::AddRecipients(const CSZList& list)
{
    // One look-up per entry, so that long lists (groups) are not quadratic.
    std::unordered_set<std::string> present;
    for (const std::string& recipient : recipients_)
        present.insert(AsciiLowerCopy(recipient));
    // The insert both tests and records, so repeats within the list are dropped too: with "a"
    // present, the entries "A", "b" and "B" add just "b".
    for (int32_t i = 0; i < list.count; ++i)
        if (list.items[i] && *list.items[i] && present.insert(AsciiLowerCopy(list.items[i])).second)
            recipients_.emplace_back(list.items[i]);
}

const char* CEmailEnvelope::GetRecipient(int32_t index) const
{
    if (index < 0 || index >= GetRecipientCount())
        return nullptr;
    return recipients_[index].c_str();
}

int32_t CEmailEnvelope::FindRecipient(const char* text) const
{
    if (!text)
        return kMimeNotFound;
    for (size_t i = 0; i < recipients_.size(); ++i)
        if (AsciiCompareNoCase(recipients_[i].c_str(), text) == 0)
            return static_cast<int32_t>(i);
    return kMimeNotFound;
}

void CEmailEnvelope::RemoveRecipient(int32_t index)
{
    // RemoveRecipientByName relies on this range check: a text that is not found arrives as a
    // negative index and removes nothing.
    if (index >= 0 && index < GetRecipientCount())
        recipients_.erase(recipients_.begin() + index);
}

void CEmailEnvelope::RemoveRecipientByName(const char* text)
{
    RemoveRecipient(FindRecipient(text));
}

void CEmailEnvelope::SortRecipientsByDomain()
{
    // The text after the address's '@'; a recipient without one sorts first.
    auto domainOf = [](const std::string& text) -> const char* {
        const size_t at = AddressAt(text);
        return at == std::string::npos ? nullptr : text.c_str() + at + 1;
    };
    std::stable_sort(recipients_.begin(), recipients_.end(), [&](const std::string& a, const std::string& b) {
        const char* left = domainOf(a);
        const char* right = domainOf(b);
        // Two recipients without a domain compare as equal, as a strict ordering requires; the
        // stable sort then keeps their order, as it does within one domain.
        if (!left || !right)
            return !left && right;
        return std::strcmp(left, right) < 0;
    });
}

void CEmailEnvelope::AppendRecipients(CStr& out) const
{
    for (size_t i = 0; i < recipients_.size(); ++i) {
        if (i)
            out.AppendSz(", ");
        out.AppendRaw(static_cast<int32_t>(recipients_[i].size()), recipients_[i].data());
    }
}

void CEmailEnvelope::AppendUnwrappedSender(CStr& out) const
{
    const char* address = sender_ ? sender_->GetAddress() : nullptr;
    if (address)
        out.AppendSz(UnwrapBATV(address));
}

std::unique_ptr<CStr> CEmailEnvelope::GetEnvelopeHeaders() const
{
    auto out = std::make_unique<CStr>("X-Sender: ");
    AppendUnwrappedSender(*out);
    out->AppendSz("\r\nX-RcptTo: ");
    AppendRecipients(*out);
    out->AppendSz("\r\n");
    return out;
}
