// The e-mail's trace fields: Return-Path, the addresses found in Received:
// lines, and the Delivered-To and Envelope-To values.
#include "message/email_trace_fields.h"

#include "foundation/text/ascii_case.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/text_buffer.h"
#include "foundation/rules/wildmatch.h"
#include "message/email_address.h"
#include "message/header_text.h"
#include "message/mime_part.h"
#include "message/private_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace {

// A dotted IPv4 address of four numbers.
bool IsDottedQuad(const std::string& text)
{
    // The dot count turns away version numbers such as "8.14.2", which has two dots, before
    // inet_pton checks the four numbers and their range.
    in_addr address;
    return std::count(text.begin(), text.end(), '.') == 3 && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The first public address in the text after "from " (else "by ") of one
// Received: line; a private one ends the search of that line.
bool FindPublicAddress(const char* line, CStr& out)
{
    // The scan runs from here to the end of the line, so a "by" part behind the "from" part is
    // covered too when no dotted address comes before it.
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
        // Ends at the brackets mail servers put around an address, so "[...]" and "(...)" yield
        // the bare number.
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
        // Only the leading digits of a rejected word are skipped, so "8.14.2" is tried again as
        // "14.2" and then as "2".
        while (*scan && AsciiIsDigit(*scan))
            ++scan;
    }
    return false;
}

}  // namespace

const char* CEmailTraceFields::GetReturnPath()
{
    // A value that was set wins over the header, and a header without the line is not read again.
    if (!returnPathRead_ && !returnPathChanged_) {
        returnPathRead_ = true;
        TrimAngleBrackets(part_.FirstFieldValue("Return-Path:", 12), returnPath_);
    }
    return returnPath_.data;
}

void CEmailTraceFields::SetReturnPath(const char* text)
{
    returnPath_.Set(0, nullptr);
    if (text)
        returnPath_.Set(static_cast<int32_t>(std::strlen(text)), text);
    // Set for null as well, so a cleared Return-Path is not filled again from the header.
    returnPathChanged_ = true;
}

// Appends to out and reports whether out holds anything afterwards, which includes entries it had
// before the call.
bool CEmailTraceFields::CollectHeaderValues(int32_t nameLength, const char* name, std::vector<std::string>& out)
{
    // The line list exists only after parsing and may still be null, which the loop condition
    // covers.
    part_.ParseHeaderBlock();
    for (int32_t i = 0; part_.headerBlock.lines && i < part_.headerBlock.lines->count; ++i) {
        const char* line = part_.headerBlock.lines->items[i];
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

const std::vector<std::string>& CEmailTraceFields::GetDeliveredTo()
{
    // A null pointer means not read yet, an empty list means read and nothing found.
    if (!deliveredTo_) {
        deliveredTo_ = std::make_unique<std::vector<std::string>>();
        CollectHeaderValues(13, "Delivered-To:", *deliveredTo_);
    }
    return *deliveredTo_;
}

const std::vector<std::string>& CEmailTraceFields::GetEnvelopeTo()
{
    if (!envelopeTo_) {
        envelopeTo_ = std::make_unique<std::vector<std::string>>();
        CollectHeaderValues(12, "Envelope-To:", *envelopeTo_);
        // Needs its own pass because names are matched at the start of the line, where
        // "Envelope-To:" does not match "X-Envelope-To:".
        CollectHeaderValues(14, "X-Envelope-To:", *envelopeTo_);
    }
    return *envelopeTo_;
}

void CEmailTraceFields::SetDeliveredTo(const char* name)
{
    if (!name || !*name)
        return;
    // This call also fills the cache, which the append at the end relies on. Names are compared
    // with exact case.
    for (const std::string& value : GetDeliveredTo())
        if (value == name)
            return;
    if (part_.headerBlock.lines)
        part_.headerBlock.lines->RemoveItems("Delivered-To:", 13, CTextBuffer::kRemoveFirst);
    part_.SetHeader("Delivered-To:", name);
    // The cached list keeps the values read before and gains name at its end, so a second call
    // with the same name stops in the loop above.
    deliveredTo_->emplace_back(name);
}

void CEmailTraceFields::ForgetReadValues()
{
    // A Return-Path that was set does not come from the header bytes, so new bytes do not outdate
    // it.
    if (!returnPathChanged_) {
        returnPathRead_ = false;
        returnPath_.Set(0, nullptr);
    }
    receivedIPRead_ = false;
    receivedIP_.Set(0, nullptr);
    receivedFor_.Set(0, nullptr);
    deliveredTo_.reset();
    envelopeTo_.reset();
}

const char* CEmailTraceFields::GetReceivedIP()
{
    if (!receivedIPRead_) {
        // Set even if no line yields an address, so the lines are scanned once until
        // ForgetReadValues.
        receivedIPRead_ = true;
        part_.ParseHeaderBlock();
        for (int32_t i = 0; part_.headerBlock.lines && i < part_.headerBlock.lines->count; ++i) {
            const char* line = part_.headerBlock.lines->items[i];
            // A line whose first dotted address is private yields nothing, and the search goes on
            // with the next Received: line.
            if (AsciiStartsWithNoCase(line, "Received:", 9) && FindPublicAddress(line + 9, receivedIP_))
                break;
        }
    }
    return receivedIP_.length > 0 ? receivedIP_.data : nullptr;
}

const char* CEmailTraceFields::GetReceivedFor(const char* pattern)
{
    // Null until an earlier call with a pattern has found an address.
    if (!pattern)
        return receivedFor_.length > 0 ? receivedFor_.data : nullptr;
    part_.ParseHeaderBlock();
    for (int32_t i = 0; part_.headerBlock.lines && i < part_.headerBlock.lines->count; ++i) {
        const char* line = part_.headerBlock.lines->items[i];
        if (!AsciiStartsWithNoCase(line, "Received:", 9))
            continue;
        // "for " also occurs in comments and host text, so each occurrence is tried until one
        // gives a valid address that matches.
        for (const char* found = std::strstr(line, "for "); found; found = std::strstr(found + 4, "for ")) {
            const char* start = found + 4;
            while (*start && std::strchr(" \r\n\t<", *start))
                ++start;
            // From "for <ann>; Mon" the skip above passes '<' and this takes "ann", ending at '>'.
            const std::string text(start, std::strcspn(start, " \r\n\t;:(){}[]<>"));
            CEmailAddress address(text.c_str(), nullptr);
            if (address.IsValid(false) && WildMatchAll(pattern, address.data, 0)) {
                receivedFor_.Set(address.length, address.data);
                return receivedFor_.data;
            }
        }
    }
    // A failed search leaves the address cached by an earlier match in place.
    return nullptr;
}

int32_t CEmailTraceFields::RemoveReceivedLines(const char* pattern)
{
    part_.ParseHeaderBlock();
    int32_t removed = 0;
    for (int32_t i = 0; part_.headerBlock.lines && i < part_.headerBlock.lines->count; ++i) {
        const char* line = part_.headerBlock.lines->items[i];
        if (!AsciiStartsWithNoCase(line, "Received:", 9))
            continue;
        // The pattern is matched against the whole line, with "Received:" in front, so it has to
        // allow for the name.
        if (pattern && *pattern && !WildMatchAll(pattern, line, 0))
            continue;
        // The slot is emptied rather than taken out, so the index and the count of the list stay
        // valid during the loop.
        part_.headerBlock.lines->items[i] = nullptr;
        ++removed;
    }
    return removed;
}

int32_t CEmailTraceFields::CountReceivedLines()
{
    // Counts the header as it is now, without a cache; zero when there is no line list.
    part_.ParseHeaderBlock();
    int32_t count = 0;
    for (int32_t i = 0; part_.headerBlock.lines && i < part_.headerBlock.lines->count; ++i)
        if (AsciiStartsWithNoCase(part_.headerBlock.lines->items[i], "Received:", 9))
            ++count;
    return count;
}
