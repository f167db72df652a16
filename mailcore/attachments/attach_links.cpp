/*
 * Walks a message's part tree and adds ready-made link blocks to the text bodies it finds.
 * InsertBelow chooses the bodies by recursion and pairs each with the block of its type;
 * InsertInto encodes that block for the body, adds it and marks the part modified.
 */
#include "mailcore/attachments/attach_links.h"

#include "foundation/codecs/quoted_printable.h"
#include "message/mime_part.h"

namespace {

void InsertInto(CMimePart& part, const CStr& block, int position)
{
    if (block.length <= 0)
        return;
    CStr text;
    // The body is already encoded, so the block has to be encoded before it joins it: a bare "="
    // in a link would be read as the start of an escape.
    if (part.transferEncoding.IsQuotedPrintable() && !part.transferEncoding.IsBase64())
        CQPCodec::Instance().Encode(block.length, block.data, text);
    else
        text.Set(block.length, block.data);
    if (position == kAttachLinksAtEnd)
        part.AppendToBody(text, 0);
    else
        part.PrependToBody(text, 0);
    part.SetModified(1);
}

void InsertBelow(CMimePart& part, const CStr& textBlock, const CStr& htmlBlock, int position, bool top)
{
    if (!part.active || (!top && part.IsAttachment(0)))
        return;
    if (part.HasParts(1)) {
        bool alternative = part.contentType.IsAlternative() != 0;
        int32_t taken = 0;
        for (CMimePart* child = part.GetFirstPart(kPartsEmbedded); child;
             child = part.GetNextPart(child, kPartsEmbedded)) {
            // Counts the children visited, so a third alternative, such as a calendar part after
            // text and HTML, ends the loop untouched.
            if (alternative && taken++ >= 2)
                break;
            InsertBelow(*child, textBlock, htmlBlock, position, false);
        }
        return;
    }
    if (part.contentType.IsHTML())
        InsertInto(part, htmlBlock, position);
    else if (part.contentType.IsTextPlain())
        InsertInto(part, textBlock, position);
}

}  // namespace

void InsertLinkBlocks(CMimePart& part, const CStr& textBlock, const CStr& htmlBlock, int position)
{
    InsertBelow(part, textBlock, htmlBlock, position, true);
}
