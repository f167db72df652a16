// The links that take the place of detached attachments in a message's
// text bodies: the plain-text block in each text/plain body, the HTML block
// in each text/html body, at the start (after the body tag) or at the end
// (before the closing tag), quoted-printable encoded for such bodies.
#pragma once

#include "foundation/text/binstr.h"

class CMimePart;

enum AttachLinkPosition : int {
    kAttachLinksAtStart = 0,
    kAttachLinksAtEnd = 1,
};

// Inserts the blocks below part: a multipart/alternative gives them to its
// first two children, other parts with children (attached messages and
// reports too) to each child. Attachments and parts left out of the
// message are not changed, nor parts other than plain text and HTML.
void InsertLinkBlocks(CMimePart& part, const CStr& textBlock, const CStr& htmlBlock, int position);
