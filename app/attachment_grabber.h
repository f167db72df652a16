// "-grabattachments": saves the attachments of every message of a message
// folder as files of another folder.
#pragma once

#include <cstdint>
#include <string>

// A text made fit for a file name: path separators, characters a file
// system or shell reserves (\ / : * ? " < > |) and control bytes become "_";
// an empty text or one of only dots becomes "_".
std::string SafeFileNamePart(const char* text);

// Opens source as the store "AttachmentEmails" and writes, for every
// attachment part of every message (attached e-mails count; the message
// itself does not), "<target>/<subject>_<name>": the attachment's name, or
// "<n>.eml" with a number running over the whole call when the name is
// empty or "noname.eml", both made safe and cut (the subject to 100 bytes,
// the name to 120 keeping its extension) so that the file name stays within
// what file systems take; an existing file makes the name unique with
// "(<k>)" before the extension. The content is written decoded;
// an empty result is deleted. *saved (when given) gets the number of files
// kept. 0, or -1 when the source cannot be opened or the target made.
int GrabAttachments(const char* source, const char* target, int32_t* saved = nullptr);
