// Tests that tell machine-made mail from mail a person wrote: delivery
// reports, delay notices from delivery systems, out-of-office replies,
// address-verification requests, replies and forwards, and the failed
// recipient of a delivery report (where a reply quotes its original:
// message/original_message.h). Every phrase table is fixed.
#pragma once

#include "foundation/text/binstr.h"

class CEmail;

// Results of the recipient searches.
enum : int {
    kBouncedRecipientFound = 0,
    kBouncedRecipientNone = -4,
};

// Delivery-report tests of IsNDR.
enum : int {
    kNDRStructure = 0,  // only a multipart/report of delivery-status
    kNDRSubject = 1,    // and the subject phrases and report headers
    kNDRLoose = 2,      // and a looser group of subject phrases
};

// 1 when email is a non-delivery report by mode (kNDR...), else 0.
int IsNDR(CEmail& email, int mode);
// 1 for a delay notice from a mail-delivery system: an auto-generated or
// auto-reply message from "Mail Delivery", "Delivery Subsystem",
// Mailer-Daemon or postmaster whose subject says the delivery is delayed.
int IsBounceSender(CEmail& email);
// 1 for an out-of-office reply (subject phrases, or an auto-reply whose
// first Auto-Submitted: line says "(vacation)").
int IsOutOfOffice(CEmail& email);
// 1 for a challenge asking the sender to verify the address.
int IsVerificationRequest(CEmail& email);
// 1 when text begins with a reply prefix ("RE:", "AW ", "SV_" ...), or a
// forward prefix ("FWD:", "FW ", "WG_", "VB:", "VS ", "FS:", "RV_" ...);
// without regard to case. Null text: 0.
int IsReplyPrefix(const char* text);
int IsForwardPrefix(const char* text);
// The same on the decoded subject (0 without one).
int IsReply(CEmail& email);
int IsForward(CEmail& email);
// The failed recipient of a delivery report into out (emptied first): from
// its Original-Recipient: (else X-BeenThere:) header, its delivery-status
// part or an attached message (searched inside reports too), or its
// display text. kBouncedRecipientFound or
// kBouncedRecipientNone.
int GetBouncedRecipients(CEmail& email, CStr& out);
// The failed recipient named in a report text: a To: line, else the text
// after the first of the report phrases. kBouncedRecipientFound with out
// set, or kBouncedRecipientNone.
int FindFailedRecipientInText(const char* text, CStr& out);
