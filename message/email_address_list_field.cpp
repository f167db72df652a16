// The e-mail's address fields: the To and Cc lists, Delivered-To and
// Envelope-To values, and the addresses found in Received: lines.
#include "message/email.h"

#include "foundation/text/ascii_case.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/text_buffer.h"
#include "foundation/rules/wildmatch.h"
#include "message/header_text.h"
#include "message/private_address.h"

#include <arpa/inet.h>

#include <algorithm>

#include <cstring>

namespace {

// A dotted IPv4 address of four numbers.
bool IsDottedQuad(const std::string& text)
{
    in_addr address;
    return std::count(text.begin(), text.end(), '.') == 3 && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The first public address in the text after "from " (else "by ") of one
// Received: line; a private one ends the search of that line.
bool FindPublicAddress(const char* line, CStr& out)
{
    const char* text = std::strstr(line, "from ");
    if (!text)
        text = std::strstr(line, "by ");
    if (!text)
        return false;
    const char* scan = text;
    while (*scan) {
        while (*scan && !AsciiIsDigit(*scan))
            ++scan;
        if (!*scan)
            return false;
        size_t length = std::strcspn(scan, " \r\n\t>])");
        std::string candidate(scan, length);
        if (const size_t by = candidate.find("by "); by != std::string::npos)
            candidate.resize(by);
        if (IsDottedQuad(candidate)) {
            if (IsPrivateIPAddress(candidate.c_str()))
                return false;
            out.Set(static_cast<int32_t>(candidate.size()), candidate.data());
            return true;
        }
        while (*scan && AsciiIsDigit(*scan))
            ++scan;
    }
    return false;
}

}  // namespace

CEmailAddressList* CEmail::ParseList(std::unique_ptr<CEmailAddressList>& list, const char* name, int32_t nameLength)
{
    if (list)
        return list.get();
    list = std::make_unique<CEmailAddressList>();
    ParseHeaderBlock();
    const char* line = headerLines ? headerLines->GetItem(name, nameLength, CTextBuffer::kFindFirst) : nullptr;
    if (!line)
        return list.get();
    CStr value(line + nameLength);
    std::unique_ptr<CSZList> pieces(value.Tokenize(",;", 8, "\"'`\x92", 0, 1, 0));
    for (int32_t i = 0; pieces && i < pieces->count; ++i) {
        CStr piece(pieces->items[i] ? pieces->items[i] : "");
        piece.Trim();
        if (piece.length <= 0)
            continue;
        list->InsertAt(-1, std::make_unique<CEmailAddress>(piece.data, nullptr));
    }
    return list.get();
}

CEmailAddressList* CEmail::ParseTo()
{
    return ParseList(to_, "To:", 3);
}

CEmailAddressList* CEmail::ParseCc()
{
    return ParseList(cc_, "Cc:", 3);
}

int32_t CEmail::GetToCount()
{
    return ParseTo()->count;
}

CEmailAddress* CEmail::GetTo(int32_t index)
{
    CEmailAddressList* list = ParseTo();
    return index >= 0 && index < list->count ? list->items[index] : nullptr;
}

int32_t CEmail::GetCcCount()
{
    return ParseCc()->count;
}

CEmailAddress* CEmail::GetCc(int32_t index)
{
    CEmailAddressList* list = ParseCc();
    return index >= 0 && index < list->count ? list->items[index] : nullptr;
}

int32_t CEmail::GetToCcCount()
{
    return GetToCount() + GetCcCount();
}

CEmailAddress* CEmail::GetToCc(int32_t index)
{
    const int32_t toCount = GetToCount();
    return index < toCount ? GetTo(index) : GetCc(index - toCount);
}

const char* CEmail::GetToCcText(int32_t index)
{
    CEmailAddress* address = GetToCc(index);
    return address ? address->GetAddress() : nullptr;
}

void CEmail::AddTo(const CEmailAddress& address)
{
    AddToText(address.data);
}

void CEmail::AddCc(const CEmailAddress& address)
{
    AddCcText(address.data);
}

void CEmail::AddToTaken(std::unique_ptr<CEmailAddress>& address)
{
    if (!to_)
        to_ = std::make_unique<CEmailAddressList>();
    if (address)
        to_->InsertAt(-1, std::move(address));
}

void CEmail::AddCcTaken(std::unique_ptr<CEmailAddress>& address)
{
    if (!cc_)
        cc_ = std::make_unique<CEmailAddressList>();
    if (address)
        cc_->InsertAt(-1, std::move(address));
}

void CEmail::AddToText(const char* text)
{
    if (!text || !*text)
        return;
    auto address = std::make_unique<CEmailAddress>(text, nullptr);
    AddToTaken(address);
}

void CEmail::AddCcText(const char* text)
{
    if (!text || !*text)
        return;
    auto address = std::make_unique<CEmailAddress>(text, nullptr);
    AddCcTaken(address);
}

namespace {

int32_t FindInList(const CEmailAddressList* list, const char* text)
{
    if (!list || !text)
        return -1;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i] && list->items[i]->data && AsciiCompareNoCase(list->items[i]->data, text) == 0)
            return i;
    return -1;
}

}  // namespace

int32_t CEmail::FindTo(const char* text)
{
    return FindInList(ParseTo(), text);
}

int32_t CEmail::FindCc(const char* text)
{
    return FindInList(ParseCc(), text);
}

bool CEmail::RemoveFrom(std::unique_ptr<CEmailAddressList>& list, bool& changed, const char* text)
{
    if (!list || !text || !*text)
        return false;
    const int32_t index = FindInList(list.get(), text);
    if (index >= 0)
        list->TakeAt(index);
    changed = true;
    RemoveRecipientByName(text);
    return index >= 0;
}

bool CEmail::RemoveTo(const char* text)
{
    ParseTo();
    return RemoveFrom(to_, toChanged_, text);
}

bool CEmail::RemoveCc(const char* text)
{
    ParseCc();
    return RemoveFrom(cc_, ccChanged_, text);
}

void CEmail::RemoveAddress(const char* text)
{
    const bool removedTo = to_ && RemoveTo(text);
    const bool removedCc = cc_ && RemoveCc(text);
    if (!removedTo && !removedCc)
        RemoveRecipientByName(text);
}

std::unique_ptr<CEmailAddress> CEmail::TakeFrom(std::unique_ptr<CEmailAddressList>& list, bool& changed,
                                                int32_t index)
{
    std::unique_ptr<CEmailAddress> taken = list ? list->TakeAt(index) : nullptr;
    if (taken) {
        RemoveRecipientByName(taken->data);
        changed = true;
    }
    return taken;
}

std::unique_ptr<CEmailAddress> CEmail::TakeTo(int32_t index)
{
    ParseTo();
    return TakeFrom(to_, toChanged_, index);
}

std::unique_ptr<CEmailAddress> CEmail::TakeCc(int32_t index)
{
    ParseCc();
    return TakeFrom(cc_, ccChanged_, index);
}

int32_t CEmail::ClearToCc()
{
    ParseTo();
    ParseCc();
    // A list that had addresses is written empty from now on.
    int32_t count = 0;
    for (auto [list, changed] : {std::pair{to_.get(), &toChanged_}, std::pair{cc_.get(), &ccChanged_}}) {
        if (list->count > 0)
            *changed = true;
        count += list->count;
        list->Clear();
    }
    return count;
}

bool CEmail::CollectHeaderValues(int32_t nameLength, const char* name, std::vector<std::string>& out)
{
    ParseHeaderBlock();
    for (int32_t i = 0; headerLines && i < headerLines->count; ++i) {
        const char* line = headerLines->items[i];
        if (!AsciiStartsWithNoCase(line, name, nameLength))
            continue;
        const char* value = line + nameLength;
        while (*value == ' ' || *value == '\t')
            ++value;
        CStr text(value);
        UnfoldHeader(text);
        std::unique_ptr<CSZList> tokens(text.Tokenize(" \r\n\t,", 4, "'\"", 0, 1, 0));
        for (int32_t j = 0; tokens && j < tokens->count; ++j)
            if (tokens->items[j])
                out.emplace_back(tokens->items[j]);
    }
    return !out.empty();
}

const std::vector<std::string>& CEmail::GetDeliveredTo()
{
    if (!deliveredTo_) {
        deliveredTo_ = std::make_unique<std::vector<std::string>>();
        CollectHeaderValues(13, "Delivered-To:", *deliveredTo_);
    }
    return *deliveredTo_;
}

const std::vector<std::string>& CEmail::GetEnvelopeTo()
{
    if (!envelopeTo_) {
        envelopeTo_ = std::make_unique<std::vector<std::string>>();
        CollectHeaderValues(12, "Envelope-To:", *envelopeTo_);
        CollectHeaderValues(14, "X-Envelope-To:", *envelopeTo_);
    }
    return *envelopeTo_;
}

void CEmail::SetDeliveredTo(const char* name)
{
    if (!name || !*name)
        return;
    for (const std::string& value : GetDeliveredTo())
        if (value == name)
            return;
    if (headerLines)
        headerLines->RemoveItems("Delivered-To:", 13, CTextBuffer::kRemoveFirst);
    SetHeader("Delivered-To:", name);
    deliveredTo_->emplace_back(name);
}

const char* CEmail::GetReceivedIP()
{
    if (!receivedIPRead_) {
        receivedIPRead_ = true;
        ParseHeaderBlock();
        for (int32_t i = 0; headerLines && i < headerLines->count; ++i) {
            const char* line = headerLines->items[i];
            if (AsciiStartsWithNoCase(line, "Received:", 9) && FindPublicAddress(line + 9, receivedIP_))
                break;
        }
    }
    return receivedIP_.length > 0 ? receivedIP_.data : nullptr;
}

const char* CEmail::GetReceivedFor(const char* pattern)
{
    if (!pattern)
        return receivedFor_.length > 0 ? receivedFor_.data : nullptr;
    ParseHeaderBlock();
    for (int32_t i = 0; headerLines && i < headerLines->count; ++i) {
        const char* line = headerLines->items[i];
        if (!AsciiStartsWithNoCase(line, "Received:", 9))
            continue;
        for (const char* found = std::strstr(line, "for "); found; found = std::strstr(found + 4, "for ")) {
            const char* start = found + 4;
            while (*start && std::strchr(" \r\n\t<", *start))
                ++start;
            const std::string text(start, std::strcspn(start, " \r\n\t;:(){}[]<>"));
            CEmailAddress address(text.c_str(), nullptr);
            if (address.IsValid(false) && WildMatchAll(pattern, address.data, 0)) {
                receivedFor_.Set(address.length, address.data);
                return receivedFor_.data;
            }
        }
    }
    return nullptr;
}

int32_t CEmail::RemoveReceivedLines(const char* pattern)
{
    ParseHeaderBlock();
    int32_t removed = 0;
    for (int32_t i = 0; headerLines && i < headerLines->count; ++i) {
        const char* line = headerLines->items[i];
        if (!AsciiStartsWithNoCase(line, "Received:", 9))
            continue;
        if (pattern && *pattern && !WildMatchAll(pattern, line, 0))
            continue;
        headerLines->items[i] = nullptr;
        ++removed;
    }
    return removed;
}

int32_t CEmail::CountReceivedLines()
{
    ParseHeaderBlock();
    int32_t count = 0;
    for (int32_t i = 0; headerLines && i < headerLines->count; ++i)
        if (AsciiStartsWithNoCase(headerLines->items[i], "Received:", 9))
            ++count;
    return count;
}
