// The envelope of a maildir message file as its header tells it (the
// delivering server's Return-Path: and Delivered-To: lines), and the
// copy of a file's text with its line ends made CR LF.
#pragma once

#include "foundation/text/binstr.h"

#include <initializer_list>
#include <string>
#include <string_view>

struct MailDirEnvelope {
    std::string sender;      // the first Return-Path: value, trimmed
    std::string recipients;  // the first Delivered-To:, else X-Original-To:, else X-Rcpt-To: value
};

// Reads the header block at the start of text (up to its first empty line,
// lines ending in LF or CR LF): the sender is the value of the first line
// of the first field of senderFields (names with their colon, any case),
// the recipients that of the first field of recipientFields present. A
// value is the rest of its first line up to a CR, trimmed. Body text is
// never looked at. The maildir envelope and the folder files of other mail servers are
// read so.
MailDirEnvelope ScanEnvelopeHeader(std::string_view text, std::initializer_list<std::string_view> senderFields,
                                   std::initializer_list<std::string_view> recipientFields);

// Return-Path: gives the sender; Delivered-To:, X-Original-To: or
// X-Rcpt-To: the recipients. Reads the header block at the start of text (up to its first empty line,
// lines ending in LF or CR LF): field names at the start of a line, any
// case; a value is the rest of its first line, trimmed. Body text is never
// looked at.
MailDirEnvelope ScanMailDirEnvelope(std::string_view text);

// Appends data to out with each LF that no CR stands before made CR LF;
// previous is the byte that came before data (0 at the start).
void AppendCRLFLines(std::string_view data, char previous, CStr& out);
