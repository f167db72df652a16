// The stored e-mail's delivery state and its envelope elements.
#include "message/store_email.h"

#include "core/xml/xml_element.h"
#include "foundation/text/markup_escape.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int32_t CountStatus(const std::vector<CSMTPRecipient>& results, int32_t status)
{
    return static_cast<int32_t>(std::count_if(results.begin(), results.end(),
                                              [status](const CSMTPRecipient& r) { return r.status == status; }));
}

// The first entry for the address decides, so with two results for one recipient the older one in
// the list counts. Entries without an address never match, and a null address finds nothing.
const CSMTPRecipient* FirstFor(const std::vector<CSMTPRecipient>& results, const char* address)
{
    if (!address)
        return nullptr;
    for (const CSMTPRecipient& result : results)
        if (result.address && *result.address == address)
            return &result;
    return nullptr;
}

void WriteRaw(CStream* stream, const std::string& text)
{
    stream->Write(static_cast<int32_t>(text.size()), text.data());
}

void WriteEscaped(CStream* stream, const std::optional<std::string>& text)
{
    // Absent and empty text both write nothing, so the element or attribute around it stays in
    // place but empty.
    if (text && !text->empty())
        stream->WriteEscaped(static_cast<int32_t>(text->size()), text->data(), kEscapeXml);
}

}  // namespace

int32_t CStoreEmail::CountDeliveredRecipients() const
{
    return CountStatus(results, kRecipientDelivered);
}

int32_t CStoreEmail::CountFailedRecipients() const
{
    return CountStatus(results, kRecipientFailed);
}

int32_t CStoreEmail::CountDeferredRecipients() const
{
    return CountStatus(results, kRecipientDeferred);
}

// Both statuses removed here are ones that WriteEnvelope leaves out, so the saved envelope reads
// the same before and after.
void CStoreEmail::RemoveClosedRecipients(bool withDeferred)
{
    std::erase_if(results, [withDeferred](const CSMTPRecipient& r) {
        return r.status == kRecipientGivenUp || (withDeferred && r.status == kRecipientDeferred);
    });
}

void CStoreEmail::RemoveFailedRecipients()
{
    std::erase_if(results, [](const CSMTPRecipient& r) { return r.status == kRecipientFailed; });
}

void CStoreEmail::ClearRecipients()
{
    results.clear();
    SetModified(1);
}

// An address without a result gives 0, just like a delivered one; HasRecipient tells the two
// apart.
int CStoreEmail::HasFailed(const char* address) const
{
    const CSMTPRecipient* result = FirstFor(results, address);
    return result && result->status != kRecipientDelivered ? 1 : 0;
}

int CStoreEmail::HasRecipient(const char* address) const
{
    return FirstFor(results, address) ? 1 : 0;
}

int CStoreEmail::WriteEnvelope(CStream* stream)
{
    // The base class writes first, even for a null stream, and its result alone is returned: the
    // writes below do not affect it.
    const int result = CEmail::WriteEnvelope(stream);
    if (!stream)
        return result;
    if (lastRetryTime != 0)
        WriteRaw(stream, "<lastretry>" + std::to_string(lastRetryTime) + "</lastretry>");
    if (retryCount != 0)
        WriteRaw(stream, "<retry>" + std::to_string(retryCount) + "</retry>");
    for (const CSMTPRecipient& recipient : results) {
        // These results do not survive saving, so after a reload such a recipient has no result
        // here.
        if (recipient.status == kRecipientGivenUp || recipient.status == kRecipientDeferred)
            continue;
        WriteRaw(stream, "<smtprcptto");
        // The attribute is written even when the error text is empty, because ReadEnvelope tells
        // failed from delivered only by its presence.
        if (recipient.status == kRecipientFailed) {
            WriteRaw(stream, " error=\"");
            WriteEscaped(stream, recipient.error);
            WriteRaw(stream, "\" >");
        } else {
            WriteRaw(stream, ">");
        }
        WriteEscaped(stream, recipient.address);
        WriteRaw(stream, "</smtprcptto>");
    }
    return result;
}

void CStoreEmail::ReadEnvelope(CXMLElement* root)
{
    CEmail::ReadEnvelope(root);
    if (!root)
        return;
    const char* last = root->GetChildText("lastretry");
    // Text that does not start with a number gives 0, the same as a missing element, and "12x"
    // gives 12.
    lastRetryTime = last ? std::strtoll(last, nullptr, 10) : 0;
    const char* retry = root->GetChildText("retry");
    retryCount = retry ? static_cast<int32_t>(std::strtol(retry, nullptr, 10)) : 0;
    // Saved results are appended to those already in the list, while the two numbers above are
    // overwritten.
    for (CXMLElement* saved = root->FindChild("smtprcptto"); saved; saved = saved->Next("smtprcptto")) {
        const bool failed = saved->GetAttribute("error") != nullptr;
        // An element without text gives an empty address, not an absent one.
        results.emplace_back(saved->data ? saved->data : "", failed ? saved->GetAttribute("error") : nullptr,
                             failed ? kRecipientFailed : kRecipientDelivered);
    }
}
