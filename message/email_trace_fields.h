// The trace fields of an e-mail's header: the Return-Path:, the Received:
// lines with the addresses found in them, and the Delivered-To: and
// Envelope-To: values, read from the message's header block on first use
// and cached.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMimePart;

class CEmailTraceFields {
public:
    // Over part's header block; part must outlive the fields.
    explicit CEmailTraceFields(CMimePart& part) : part_(part) {}

    // The Return-Path without angle brackets (or as set), or null.
    const char* GetReturnPath();
    // Stores a copy of text (null clears it) and flags it changed.
    void SetReturnPath(const char* text);
    bool ReturnPathChanged() const { return returnPathChanged_; }
    // The Return-Path as it stands, without reading the header.
    const char* ReturnPathValue() const { return returnPath_.data; }

    // Appends the tokens of every line beginning with name (nameLength
    // bytes): the value unfolded and split at blanks and ',' outside quotes.
    bool CollectHeaderValues(int32_t nameLength, const char* name, std::vector<std::string>& out);
    // The Delivered-To: values; the Envelope-To: then X-Envelope-To: values.
    const std::vector<std::string>& GetDeliveredTo();
    const std::vector<std::string>& GetEnvelopeTo();
    // Replaces the first Delivered-To: line by a header edit with name,
    // unless name is empty or already among the values.
    void SetDeliveredTo(const char* name);

    // The first public IPv4 address of the Received: lines, or null.
    const char* GetReceivedIP();
    // Without a pattern the cached value; else the first valid "for"
    // address of the Received: lines that matches the wildcard pattern.
    const char* GetReceivedFor(const char* pattern);
    // Removes the Received: lines (matching pattern when not empty); count.
    int32_t RemoveReceivedLines(const char* pattern);
    int32_t CountReceivedLines();
    // Forgets every value read from the header block, for a message that
    // got other bytes: the next use reads them from the new header. A
    // Return-Path that was set stays.
    void ForgetReadValues();

private:
    CMimePart& part_;
    CStr returnPath_;
    bool returnPathRead_ = false;
    bool returnPathChanged_ = false;
    CStr receivedIP_;
    bool receivedIPRead_ = false;
    CStr receivedFor_;
    std::unique_ptr<std::vector<std::string>> deliveredTo_;
    std::unique_ptr<std::vector<std::string>> envelopeTo_;
};
