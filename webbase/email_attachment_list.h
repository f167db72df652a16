// The attachment area of a message shown or composed on a web page: each
// attachment as an icon and its name linked to its download, a send box
// while composing, images shown inline, and "cid:" references of the body
// pointed at the attachment they name (which is then not listed again).
#pragma once

#include "foundation/text/binstr.h"
#include "webbase/link_markup.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CEmail;
class CMimeMessage;
class CTemplate;

// What the attachment area is written for.
enum AttachmentAreaMode : int {
    kAttachmentsViewing = 0,
    kAttachmentsNew = 1,
    kAttachmentsReply = 2,
    kAttachmentsReplyAll = 3,
    kAttachmentsForward = 4,
    kAttachmentsDraft = 5,
};

// Where and how the area is written.
struct AttachmentArea {
    DirectURLBase links;           // the page whose direct URLs serve the attachments ("atch")
    std::string_view component;    // the component named in those URLs
    int mode = kAttachmentsViewing;
    CEmail* idEmail = nullptr;     // the message whose Message-ID checks the ids (null: the listed one)
    int32_t composeCopy = -1;      // -1 when the stored message is shown rather than a compose copy
    bool maxSize = false;          // inline images get the class "maxsize"
    CTemplate* layout = nullptr;   // the template of one attachment (not owned); null: the built-in layout
};

// An attachment's file name as the pages show it: decoded, in UTF-8.
std::string AttachmentFileName(CMimeMessage& part);
// The file name with each character that a page anchor cannot hold
// (. ? ! " ' ` $ ; : , ( ) { } [ ] < > % ^ * + = @ ~ # / | \ and the bytes
// 0x80, 0x92, 0xA3, 0xAC) as "_"; blanks stay.
std::string AttachmentAnchorName(std::string_view fileName);

// Replaces every reference of a message's text to part, without regard to
// case, by url: "cid:" + its Content-ID, or without one its
// Content-Location. How many were replaced.
int32_t PointPartReferences(CMimeMessage& part, std::string_view url, CStr& text);

// One attachment of a message as its attachment area counts it.
struct AreaAttachment {
    CMimeMessage* part = nullptr;  // owned by the message
    std::string fileName;          // AttachmentFileName
    int32_t index = -1;            // -1 for a "winmail.dat", which takes no index
    std::string id;                // AttachmentId (URL-encoded); empty for a "winmail.dat"
};
// The attachments of email (attached messages and images included) in
// order, each with its index and its id checked by idEmail's Message-ID:
// the ones WriteEmailAttachmentList lists, names in the body or marks as
// a "winmail.dat".
std::vector<AreaAttachment> AreaAttachments(CEmail& email, CEmail& idEmail);

// Appends the attachment area of email (null: nothing) to out, which holds
// the message body already: the attachments (attached messages and images
// included) in order, each with its id (AttachmentId; index counts the
// listed ones and those the body shows). A "winmail.dat" writes the
// comment "<!-- winmail.dat attached -->" instead and takes no index. An
// attachment whose Content-ID ("cid:" + id) or Content-Location the body
// names, without regard to case, has every such reference replaced by its
// direct URL and is not listed. Each listed one is a div "atch": in the
// compose modes a div "atchsnd" with the check box "frmsend" (ticked in
// forward and draft modes while the part is sent, in reply modes only for
// a compose copy); an image in viewing mode links to its picture, which
// goes to inlineImages; others link to the download. Every name is escaped.
// With a layout (re-read first when its file changed), each listed
// attachment writes the template instead: its TWK_EMAIL_ATTACH_ tokens
// (EDIT with the options TWK_ESCNAME and TWK_CHECKED in compose modes;
// IDNUM, IDNAME, SOLIDNAME, EXT; LINK to "viewatch" and LINKDIRECT to
// "atch", their text from the options; the sections IMAGEHIDE, !IMAGEHIDE,
// MSGHIDE, !MSGHIDE and EDITHIDE, each up to its END token, skipped for an
// image, for a non-image, for an attached message, for anything else, and
// outside viewing) and the template's other tokens as it expands them; a
// viewed image's picture goes to inlineImages in a div "emlinlineimg".
void WriteEmailAttachmentList(const AttachmentArea& area, CEmail* email, CStr& out, CStr& inlineImages);
