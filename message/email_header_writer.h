// Writes an e-mail's header block as it stands: this server's Received:
// line and origin fields first, a Message-ID when it changed or is
// missing, the changed fields (Reply-To, Subject, From, Cc, To,
// Return-Path, Date) in place of their raw lines or appended, around the
// MIME entity's own lines and header edits (CMimeHeaderBlockWriter).
#pragma once

#include "foundation/text/binstr.h"

#include <functional>
#include <vector>

class CEmail;
class CEmailAddress;

// The header edits this server adds on receiving a message, written on top
// with its Received: line: at the end they would stand below the sender's
// own fields of those names, which a DKIM signature may cover (a verifier
// takes the lowest field of a name first).
inline constexpr const char kHeaderOriginatingIP[] = "X-Originating-IP:"; // the client's address
inline constexpr const char kHeaderSender[] = "X-Sender:";                 // the envelope sender
inline constexpr const char* kTopHeaderEdits[] = {kHeaderOriginatingIP, kHeaderSender};

class CEmailHeaderWriter {
public:
    // Works on email, which must outlive it.
    explicit CEmailHeaderWriter(CEmail& email) : email_(email) {}

    // True when the e-mail's own fields make the block differ from the raw
    // one (a Received: line, a changed or missing Message-ID, a changed
    // field, a removed line); the MIME entity's reasons are not asked.
    bool NeedsRewrite();
    // Appends the whole block with its closing blank line. A missing
    // Message-ID is made here and kept, flagged changed, marking the
    // message modified.
    void Append(CStr& out);

private:
    // A field whose changed value replaces its raw header lines: the first
    // such line gives the new line its place and the others go; a field none
    // of whose lines is met is appended below the entity's lines.
    struct ReplacedField {
        const char* name;                   // the line's name with its colon
        std::function<void(CStr&)> write;   // appends the new line, or nothing
        bool done = false;                  // written, or never to be written
    };

    // Appends the Message-ID line when the field changed or the raw header
    // has none, making and keeping an ID when the field is empty.
    void AppendMessageId(CStr& out, const CEmailAddress* sender);
    // The changed fields in the order they are appended, Message-ID last
    // (done, as AppendMessageId wrote it); sender is the envelope sender.
    std::vector<ReplacedField> ReplacedFields(const CEmailAddress* sender);
    // True when the parsed header has a line of that name (with its colon).
    bool HasHeaderLine(const char* name);

    CEmail& email_;
};
