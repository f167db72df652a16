// The SMTP envelope of an e-mail: the HELO name, the received time with
// this server's Received: line, the envelope sender and the envelope
// recipients, as the receiving session gave them. It knows nothing of the
// message's header fields; the message marks itself modified around edits.
#pragma once

#include "foundation/text/binstr.h"
#include "message/email_address.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSZList;

class CEmailEnvelope {
public:
    // Stores the HELO name; the received time becomes time (now for 0).
    void SetHelo(const char* helo, int64_t time);
    // Stores the HELO name alone (a message file's envelope being read).
    void SetHeloName(const char* helo);
    const char* GetHelo() const { return helo_.data; }
    // This server's Received: value, built only when clientIP is not empty:
    // "from HELO ([IP]) by host ([hostIP]);" and the received time as an
    // RFC 5322 date with the zone "+0000" on a folded line.
    void BuildReceivedLine(const CStr& clientIP, const char* host, const char* hostIP);
    const char* GetReceivedLine() const { return receivedLine_.data; }
    int64_t GetReceivedTime() const { return receivedTime_; }
    void SetReceivedTime(int64_t time) { receivedTime_ = time; }

    // Parses text into the envelope sender (created when absent).
    void SetSender(const char* text);
    // The envelope sender, or null.
    CEmailAddress* GetSender() const { return sender_.get(); }

    // Adds a copy of text unless it is empty or already there (ignoring case).
    void AddRecipient(const char* text);
    // The same for a heap text taken over (freed when not added); true when added.
    bool AddRecipientTaken(char** text);
    // Takes every entry of list in order that is not there yet.
    void AddRecipients(const CSZList& list);
    int32_t GetRecipientCount() const { return static_cast<int32_t>(recipients_.size()); }
    // The recipient at index, null out of range.
    const char* GetRecipient(int32_t index) const;
    const std::vector<std::string>& Recipients() const { return recipients_; }
    // The index of the first recipient equal to text ignoring case, or kMimeNotFound.
    int32_t FindRecipient(const char* text) const;
    void RemoveRecipient(int32_t index);
    void RemoveRecipientByName(const char* text);
    // Sorts by the text after the first '@' (byte order); recipients
    // without '@' first.
    void SortRecipientsByDomain();

    // Appends the unwrapped sender (UnwrapBATV), when there is one.
    void AppendUnwrappedSender(CStr& out) const;
    // Appends the recipients joined by ", ".
    void AppendRecipients(CStr& out) const;
    // "X-Sender: <unwrapped sender>\r\nX-RcptTo: <recipients, ", ">\r\n".
    std::unique_ptr<CStr> GetEnvelopeHeaders() const;

private:
    CStr helo_;
    int64_t receivedTime_ = 0;
    CStr receivedLine_;
    std::unique_ptr<CEmailAddress> sender_;
    std::vector<std::string> recipients_;
};
