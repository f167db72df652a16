// The e-mail's SMTP envelope: HELO, Received: line, sender and recipients.
#include "message/email.h"

#include "foundation/text/ascii_case.h"
#include "foundation/containers/sz_list.h"
#include "foundation/time/date_text.h"
#include "foundation/time/time_clock.h"
#include "message/email_address.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

void CEmail::SetHelo(const char* helo, int64_t time)
{
    SetModified(1);
    helo_.Set(helo ? static_cast<int32_t>(std::strlen(helo)) : 0, helo);
    receivedTime_ = time ? time : GetTimeCached();
}

void CEmail::BuildReceivedLine(const char* host, const char* hostIP)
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
    line.AppendSz("]);\r\n          ");
    // The RFC 5322 date with its numeric zone; the day and month names are
    // the fixed English ones whatever the locale.
    const time_t received = static_cast<time_t>(receivedTime_ ? receivedTime_ : GetTimeCached());
    std::tm fields{};
    char clock[16];
    if (gmtime_r(&received, &fields) && std::strftime(clock, sizeof clock, " %H:%M:%S +0000", &fields) > 0 &&
        AppendDateText(line, received, 0) > 0)
        line.AppendSz(clock);
    receivedLine_.Set(0, nullptr);
    receivedLine_.MoveFrom(line);
}

void CEmail::SetSender(const char* text)
{
    SetModified(1);
    if (!sender_)
        sender_ = std::make_unique<CEmailAddress>();
    sender_->Parse(text, nullptr);
}

void CEmail::ReplaceSender(const char* text)
{
    if (sender_) {
        CEmailAddress* from = GetFrom();
        if (!from || from->length == 0) {
            const std::string old = sender_->GetAddress() ? sender_->GetAddress() : "";
            SetFrom(old.c_str());
            if (!GetReplyTo())
                SetReplyTo(old.c_str());
        }
    }
    SetSender(text);
}

void CEmail::AddRecipient(const char* text)
{
    if (!text || !*text)
        return;
    char* copy = strdup(text);
    AddRecipientTaken(&copy);
}

bool CEmail::AddRecipientTaken(char** text)
{
    if (!text || !*text)
        return false;
    char* taken = *text;
    *text = nullptr;
    const bool add = *taken && FindRecipient(taken) < 0;
    if (add)
        recipients_.emplace_back(taken);
    std::free(taken);
    return add;
}

void CEmail::AddRecipients(std::unique_ptr<CSZList> list)
{
    if (list) {
        // One look-up per entry, so that long lists (groups) are not quadratic.
        std::unordered_set<std::string> present;
        for (const std::string& recipient : recipients_)
            present.insert(AsciiLowerCopy(recipient));
        for (int32_t i = 0; i < list->count; ++i)
            if (list->items[i] && *list->items[i] && present.insert(AsciiLowerCopy(list->items[i])).second)
                recipients_.emplace_back(list->items[i]);
        list.reset();
    }
    SetModified(1);
}

const char* CEmail::GetRecipient(int32_t index) const
{
    if (index < 0 || index >= GetRecipientCount())
        return nullptr;
    return recipients_[index].c_str();
}

int32_t CEmail::FindRecipient(const char* text) const
{
    if (!text)
        return -1;
    for (size_t i = 0; i < recipients_.size(); ++i)
        if (AsciiCompareNoCase(recipients_[i].c_str(), text) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

void CEmail::RemoveRecipient(int32_t index)
{
    if (index >= 0 && index < GetRecipientCount())
        recipients_.erase(recipients_.begin() + index);
}

void CEmail::RemoveRecipientByName(const char* text)
{
    RemoveRecipient(FindRecipient(text));
}

void CEmail::SortRecipientsByDomain()
{
    // The text after the address's '@'; a recipient without one sorts first.
    auto domainOf = [](const std::string& text) -> const char* {
        const size_t at = AddressAt(text);
        return at == std::string::npos ? nullptr : text.c_str() + at + 1;
    };
    std::stable_sort(recipients_.begin(), recipients_.end(), [&](const std::string& a, const std::string& b) {
        const char* left = domainOf(a);
        const char* right = domainOf(b);
        if (!left || !right)
            return !left && right;
        return std::strcmp(left, right) < 0;
    });
}

namespace {

void JoinRecipients(const std::vector<std::string>& recipients, CStr& out)
{
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i)
            out.AppendSz(", ");
        out.AppendRaw(static_cast<int32_t>(recipients[i].size()), recipients[i].data());
    }
}

void AppendUnwrappedSender(const CEmailAddress* sender, CStr& out)
{
    const char* address = sender ? sender->GetAddress() : nullptr;
    if (address)
        out.AppendSz(UnwrapBATV(address));
}

}  // namespace

std::unique_ptr<CStr> CEmail::GetEnvelopeHeaders()
{
    auto out = std::make_unique<CStr>("X-Sender: ");
    AppendUnwrappedSender(sender_.get(), *out);
    out->AppendSz("\r\nX-RcptTo: ");
    JoinRecipients(recipients_, *out);
    out->AppendSz("\r\n");
    return out;
}

std::unique_ptr<CStr> CEmail::GetSummary()
{
    auto out = std::make_unique<CStr>("Subject: ");
    out->AppendSz(GetSubjectText(nullptr));
    out->AppendSz("\r\nFrom: ");
    AppendUnwrappedSender(sender_.get(), *out);
    out->AppendSz("\r\nTo: ");
    JoinRecipients(recipients_, *out);
    out->AppendSz("\r\n\r\n");
    return out;
}
