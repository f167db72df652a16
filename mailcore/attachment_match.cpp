/*
 * Tries the extension without its dot, then with it, then the whole file name, stopping at the
 * first match; a missing name counts as empty.
 */
#include "mailcore/attachment_match.h"

#include "foundation/rules/wild_list.h"
#include "message/mime_message.h"

bool AttachmentMatches(const CWildList& list, CMimeMessage& part)
{
    const char* name = part.GetFileName() ? part.GetFileName() : "";
    const char* extension = part.GetAttachmentExtension();
    return (extension && (list.FindMatchSz(extension + 1) >= 0 || list.FindMatchSz(extension) >= 0)) ||
           list.FindMatchSz(name) >= 0;
}
