// Whether an attachment is one that a list setting of file types names, as
// the processes that act on attachments by type read such lists.
#pragma once

class CMimeMessage;
class CWildList;

// True when list matches the part's file-name extension (without or with
// its dot) or its whole file name.
bool AttachmentMatches(const CWildList& list, CMimeMessage& part);
