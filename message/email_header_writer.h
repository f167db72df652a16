// Writes an e-mail's header block as it stands: this server's Received:
// line and origin fields first, a Message-ID when it changed or is
// missing, the changed fields (Reply-To, Subject, From, Cc, To,
// Return-Path, Date) in place of their raw lines or appended, around the
// MIME entity's own lines and header edits (CMimeHeaderBlockWriter).
#pragma once

#include "foundation/text/binstr.h"

class CEmail;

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
    // True when the parsed header has a line of that name (with its colon).
    bool HasHeaderLine(const char* name);

    CEmail& email_;
};
