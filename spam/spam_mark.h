// The subject prefix of a message delivered marked as spam, made from the
// configured mark string.
#pragma once

class CEmail;
class CStr;

// out becomes markTemplate with every "<reason>" replaced by reason, then
// every "<weight>" by weight (the pattern matcher's score text); a null or
// empty reason or weight is written as a single blank.
void FormatSpamMark(const char* markTemplate, const char* reason, const char* weight, CStr& out);
// Puts the subject prefix of a marked message before email's subject: the
// mark string markTemplate with "<reason>" and "<weight>" filled in
// (FormatSpamMark), the message marked modified; the subject stays as it is
// when it starts with the prefix already.
void MarkSpamSubject(CEmail& email, const char* markTemplate, const char* reason, const char* weight);
