// Attachments: the attachment test, the searches and the file names.
#include "message/header_text.h"
#include "foundation/text/ascii_case.h"
#include "message/media_types.h"
#include "message/mime_message.h"

#include "foundation/codecs/charset_str.h"
#include "foundation/text/search.h"
#include "foundation/text/sz_buf.h"
#include "foundation/text/text_buffer.h"

#include <cstring>

namespace {

// Decides which parts of a message count as attachments, walks the part tree to find them and
// works out their file names. FindFirstAttachment starts the walk and FindNextAttachment continues
// it from the part found before; both descend through SearchChildren, which puts each part to
// IsAttachment and records on a match the container it was found in. That record and the parent
// links are all the walk remembers between calls. File names are worked out on demand and cached
// in the part, as found and again in ISO-8859-1.
constexpr int32_t kNameSearchBytes = 16384;

bool IsBlankByte(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// The value of a name or filename parameter starting at value.
void ParameterValue(const char* value, CStr& out)
{
    if (value[0] == '3' && value[1] == 'D')
        value += 2;  // left from quoted-printable encoding
    while (IsBlankByte(*value))
        ++value;
    const char quote = *value;
    if (quote == '"' || quote == '\'') {
        const char* start = value + 1;
        const char* end = start;
        // A quote after a backslash does not end the value; without a closing quote the value runs
        // to the zero byte.
        while (*end && !(*end == quote && end[-1] != '\\'))
            ++end;
        // An escaped quote still inside: cut before the last of them.
        if (const void* last = memrchr(start, quote, static_cast<size_t>(end - start)))
            end = static_cast<const char*>(last);
        out.Set(static_cast<int32_t>(end - start), start);
        return;
    }
    // Unquoted: up to the next parameter or the end of the line.
    const char* end = value;
    while (*end && *end != ';' && *end != '\r' && *end != '\n')
        ++end;
    while (end > value && IsBlankByte(end[-1]))
        --end;
    out.Set(static_cast<int32_t>(end - value), value);
}

// The first "Subject:" line's text in the header block at the start of
// bytes (after leading CR LF pairs), from its 10th byte; false when none.
bool SubjectOfEmbeddedHeader(const char* bytes, int32_t length, CStr& out)
{
    while (length >= 2 && bytes[0] == '\r' && bytes[1] == '\n') {
        bytes += 2;
        length -= 2;
    }
    // When no header end is found, for instance because the header is longer than the bytes read,
    // everything given is taken as header.
    const char* end = FindHeaderEnd(bytes, length);
    CTextBuffer lines(8);
    lines.Set(static_cast<int32_t>(end ? end - bytes : length), bytes);
    lines.Split(":", "\r\n", "\t \"");
    const char* line = lines.GetItem("Subject:", 8, CTextBuffer::kFindFirst);
    if (!line)
        return false;
    out.Set(0, "");
    // The name takes 8 characters and the separator one, so "Subject: Hello" gives "Hello". An
    // empty subject still counts as found, and GetFileName then makes ".eml" of it, not
    // "noname.eml".
    out.AppendSz(std::strlen(line) > 9 ? line + 9 : "");
    return true;
}

}  // namespace

const char* CMimePart::GetContentId()
{
    const char* line = FindHeader(11, "Content-ID:");
    const char* edited = headerBlock.EditedValue("Content-ID:");
    // The pointer comparison tells a header line, whose text starts after the 11 characters of the
    // name and one blank, from an edited value, which is returned as it is. The result is null
    // when there is neither.
    if (line && line != edited)
        return std::strlen(line) >= 12 ? line + 12 : "";
    return edited;
}

int CMimePart::IsAttachment(int flags)
{
    bool result = false;
    if (const char* dispositionText = disposition.Get()) {
        // This does not return at once, because the signature test further down can still turn the
        // answer into 0.
        if (AsciiStartsWithNoCase(dispositionText, "attachment", 10))
            result = true;
        // An inline part that has parts of its own is a container, not an attachment, so the
        // search can look inside it.
        if (AsciiStartsWithNoCase(dispositionText, "inline", 6) &&
            ((flags & kAttachInline) || ((flags & kAttachImages) && contentType.IsImage())))
            return HasParts(0) ? 0 : 1;
    }
    const char* contentId = GetContentId();
    const bool withId = contentId && *contentId;
    // A part with a Content-ID and no "attachment" disposition is taken as content the message
    // refers to. It skips the type and name tests, so a file name alone does not list it; only the
    // flags at the end can.
    if (result || !withId) {
        const char* type = contentType.Get();
        if (!type)
            return result;
        if ((flags & kAttachEmails) && std::strncmp(type, "message/rfc822", 14) == 0)
            return 1;
        if ((flags & kAttachImages) && contentType.IsImage())
            return 1;
        if ((flags & kAttachDeliveryStatus) && contentType.GetKind() == kMimeDeliveryStatus)
            return 1;
        // This comes before the name test, so a signature with a file name, or even with the
        // disposition "attachment", is listed only with kAttachSignatures.
        if (contentType.IsSignature())
            return (flags & kAttachSignatures) ? 1 : 0;
        if (StrFindNoCaseSz(type, "name="))
            return 1;
        return result;
    }
    return (flags & kAttachInline) || ((flags & kAttachImages) && contentType.IsImage()) ? 1 : 0;
}

// Depth-first search of container's children from index on. A match is returned without looking
// inside it, so the parts of an attached container are not listed on their own.
CMimeMessage* CMimeMessage::SearchChildren(CMimePart* container, int32_t index, int flags)
{
    CMimePart* child = nullptr;
    if (index == 0) {
        child = container->GetFirstPart(0);
    } else if (index <= container->children.Count()) {
        // An index equal to the count asks for one more part after the last known child. With 3
        // children, index 2 takes the third, index 3 asks GetNextPart after it, and index 4 finds
        // nothing.
        child = index < container->children.Count() ? container->children.At(index)
                                                    : container->GetNextPart(container->children.At(index - 1), 0);
    }
    for (; child; child = container->GetNextPart(child, 0)) {
        // Every child is a CMimeMessage: parsing and the builders make no other.
        auto* part = static_cast<CMimeMessage*>(child);
        if (part->IsAttachment(flags)) {
            part->enclosingPart = container;
            part->searchRoot = this;
            part->attachmentMark = 1;
            return part;
        }
        // A container that fails both tests is not entered, apart from the appledouble case below;
        // related parts are worth a search only when images are wanted.
        if (part->contentType.IsMixed() || ((flags & kAttachImages) && part->contentType.IsRelated())) {
            if (CMimeMessage* found = SearchChildren(part, 0, flags))
                return found;
            continue;
        }
        const char* type = part->contentType.Get();
        if (AsciiStartsWithNoCase(type, "multipart/appledouble", 21)) {
            // An appledouble pair holds the Macintosh file information first and the file's data
            // second, so only the second child is offered.
            CMimePart* first = part->GetFirstPart(0);
            auto* second = static_cast<CMimeMessage*>(first ? part->GetNextPart(first, 0) : nullptr);
            if (second && second->IsAttachment(flags)) {
                second->enclosingPart = part;
                second->searchRoot = this;
                second->attachmentMark = 1;
                return second;
            }
        }
    }
    return nullptr;
}

CMimeMessage* CMimeMessage::FindFirstAttachment(int flags)
{
    // The message may itself be one attachment. It is then the only result, since
    // FindNextAttachment returns null when previous is this part.
    if (IsAttachment(flags)) {
        attachmentMark = 1;
        searchRoot = this;
        enclosingPart = nullptr;
        return this;
    }
    return SearchChildren(this, 0, flags);
}

CMimeMessage* CMimeMessage::FindNextAttachment(CMimeMessage* previous, int flags)
{
    if (!previous || previous == this)
        return nullptr;
    // Continue after the found part among its siblings, then climb level by
    // level up to this part. The children of an appledouble part are not
    // searched further: only its second child counts.
    CMimePart* current = previous;
    if (previous->enclosingPart && previous->enclosingPart != previous->parent)
        current = previous->enclosingPart;
    // Example: the root holds A, a mixed part with B and C, then D. After C the mixed part has
    // nothing at index 2, so the climb makes it current; it is child 1 of the root, and the search
    // from index 2 finds D.
    while (current && current != this && current->parent) {
        CMimePart* container = current->parent;
        const bool appleDouble = AsciiStartsWithNoCase(container->contentType.Get(), "multipart/appledouble", 21);
        if (!appleDouble) {
            const int32_t index = container->IndexOf(current);
            // A part no longer among its parent's children gives no place to continue from, so the
            // walk ends.
            if (index < 0)
                return nullptr;
            if (CMimeMessage* found = SearchChildren(container, index + 1, flags))
                return found;
        }
        current = container;
    }
    return nullptr;
}

// Takes the first source that answers: for an attached e-mail its description or the embedded
// subject, otherwise name= of the content type, filename= of the disposition, and last the Subject
// or "attachment" with an extension from the media type. The text belongs to the part and is
// reused while fileName holds data.
const char* CMimeMessage::GetFileName()
{
    if (fileName.data)
        return fileName.data;
    if (contentType.GetKind() == kMimeAttachedEmail) {
        if (const char* description = LastFieldValue("Content-Description:", 20)) {
            fileName.Set(0, "");
            fileName.AppendSz(description);
        } else {
            // Only the first kNameSearchBytes bytes are read, enough for a usual header without
            // loading a large message; a subject beyond them gives "noname.eml".
            std::unique_ptr<CStr> head = GetContent(0, kNameSearchBytes);
            if (!head || !SubjectOfEmbeddedHeader(head->data, head->length, fileName))
                fileName.Set(6, "noname");
        }
        fileName.AppendSz(".eml");
        return fileName.data;
    }
    const char* value = nullptr;
    if (const char* type = contentType.Get())
        if (const char* name = StrFindNoCaseSz(type, "name="))
            value = name + 5;
    if (!value)
        if (const char* dispositionText = disposition.Get())
            if (const char* name = StrFindNoCaseSz(dispositionText, "filename="))
                value = name + 9;
    if (value) {
        ParameterValue(value, fileName);
        if (!fileName.data)
            fileName.Reserve(4, 1);  // an empty name is a name, and is kept
        return fileName.data;
    }
    CCharsetStr subject;
    if (const char* text = GetHeaderValue(8, "Subject:")) {
        while (*text == ' ' || *text == '\t')
            ++text;
        subject.Set(static_cast<int32_t>(std::strlen(text)), text);
        UnfoldHeader(subject);
        subject.ConvertTo("UTF-8");
    }
    fileName.Set(0, "");
    fileName.AppendSz(subject.length > 0 ? subject.data : "attachment");
    fileName.AppendChar('.');
    CStr mediaType;
    // A GIF without name or subject becomes "attachment.gif"; a type the table does not list
    // leaves the name ending in the dot.
    if (const char* extension = GetExtensionForMimeType(contentType.GetMediaType(mediaType)))
        fileName.AppendSz(extension);
    return fileName.data;
}

const char* CMimeMessage::GetAttachmentName()
{
    if (!decodedFileName.data) {
        CCharsetStr name(GetFileName());
        name.ConvertTo("ISO-8859-1");
        // Storing empty text for a missing name keeps a null pointer from reaching Set.
        decodedFileName.Set(name.length, name.data ? name.data : "");
    }
    return decodedFileName.data;
}

void CMimeMessage::AppendAttachmentName(CSZBuf& out)
{
    out.AppendSz(GetAttachmentName());
}

const char* CMimeMessage::GetAttachmentExtension()
{
    const char* name = GetFileName();
    // The result points into the cached name and includes the dot: "a.tar.gz" gives ".gz". It is
    // null when the name has no dot.
    return name ? std::strrchr(name, '.') : nullptr;
}
