// Saving and restoring the MIME part state.
#include "message/mime_state.h"

#include "core/xml/xml_element.h"
#include "foundation/text/markup_escape.h"
#include "foundation/files/stream.h"
#include "message/mime_message.h"
#include "message/xml_text_element.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

void WriteText(CStream& stream, const std::string& text)
{
    stream.Write(static_cast<int32_t>(text.size()), text.data());
}

std::string PointerAttributes(int32_t pointer, int32_t length)
{
    return " pointer=\"" + std::to_string(pointer) + "\" length=\"" + std::to_string(length) + "\"";
}

// A field value: an own copy as escaped text, a view as its place in the
// header block text.
void WriteValue(CStream& stream, const char* name, const CMimeValue* value, const CMimePart& part)
{
    if (!value || !value->GetData())
        return;
    const char* data = value->GetData();
    const CTextBuffer* lines = part.headerBlock.lines.get();
    // A view is saved as a place only if it starts inside the line text; the end itself is
    // allowed, for an empty value there. With line text at address 5000 and a view at 5014 of 9
    // bytes, pointer is 14 and length 9.
    if (value->IsView() && lines && lines->data && data >= lines->data && data <= lines->data + lines->length) {
        WriteText(stream, std::string("<") + name +
                              PointerAttributes(static_cast<int32_t>(data - lines->data), value->GetLength()) +
                              "/>");
        return;
    }
    // Own copies come here, and so does a view that starts outside the line text, because a place
    // could not name it.
    WriteXMLTextElement(&stream, name, data, kXmlElementEscape);
}

int32_t SegmentEnd(const CMimePart& part)
{
    return part.rawSegment->position + part.rawSegment->length;
}

bool HasPlace(const CXMLElement* element)
{
    // Tells the two saved forms apart: an element with both attributes names a place, another one
    // carries its value as text.
    return element && element->GetAttribute("pointer") && element->GetAttribute("length");
}

// A range of the part's source that lies inside its segment.
bool InSegment(const CMimePart& part, int32_t pointer, int32_t length)
{
    // Subtracting instead of adding pointer and length keeps large saved numbers from overflowing.
    // In a segment of 100 bytes, pointer 90 with length 10 fits (90 <= 90), with length 11 it does
    // not (90 <= 89).
    return pointer >= 0 && length >= 0 && pointer <= part.rawSegment->length - length;
}

// Whether text[from, to) of a header block, between two of the fields it
// kept, held a field of its own (a name with its colon): one removed before
// the block was saved. Line ends and a line without a colon, which was
// never a field, are no such field.
bool HoldsField(const char* text, int32_t from, int32_t to)
{
    for (int32_t i = from; i < to; ++i)
        if (text[i] == ':')
            return true;
    return false;
}

// Brings back one value in the form WriteValue chose, a view for a place and an own copy for text.
void RestoreValue(CMimePart& part, CXMLElement* element, std::unique_ptr<CMimeValue>& holder, int32_t* setFlag)
{
    if (!element)
        return;
    CTextBuffer* lines = part.headerBlock.lines.get();
    if (HasPlace(element)) {
        const int32_t pointer = element->GetAttributeInt("pointer");
        const int32_t length = element->GetAttributeInt("length");
        if (!lines || !lines->data || pointer < 0 || length < 0 || pointer > lines->length - length)
            return;
        // The value is also read as a NUL-terminated string, so the byte after it is overwritten
        // in the line text.
        lines->data[pointer + length] = 0;
        holder = std::make_unique<CMimeValue>();
        holder->SetView(lines->data + pointer, length);
        return;
    }
    holder = std::make_unique<CMimeValue>();
    holder->SetCopy(element->data ? element->data : "", element->length);
    // Only a value saved as text raises the flag; one saved as a place belongs to the header lines
    // and leaves the flag as it was.
    if (setFlag)
        *setFlag = 1;
}

}  // namespace

void WriteMimePayloadState(CMimePart& part, CStream& stream)
{
    const bool hasSegment = part.rawSegment && part.rawSegment->IsRange();
    const int32_t base = hasSegment ? part.rawSegment->position : 0;
    // The payload runs from the body position to the end of the segment. For a segment at 1000 of
    // 500 bytes with its body at 1200, pointer is 200 and length 300.
    if (hasSegment && part.bodyPosition != -1 && part.rawSegment->length > 0)
        WriteText(stream, "<smtppayload" +
                              PointerAttributes(part.bodyPosition - base, SegmentEnd(part) - part.bodyPosition) +
                              "/>");
}

void WriteMimeHeaderState(CMimePart& part, CStream& stream)
{
    const bool hasSegment = part.rawSegment && part.rawSegment->IsRange();
    const int32_t base = hasSegment ? part.rawSegment->position : 0;
    if (part.headerBlock.lines && part.headerBlock.segment) {
        WriteText(stream, "<headers " +
                              PointerAttributes(part.headerBlock.segment->position - base, part.headerBlock.segment->length) +
                              ">");
        const CTextBuffer& lines = *part.headerBlock.lines;
        for (int32_t i = 0; i < lines.count; ++i) {
            // A null item stands for a removed field. It is left out here, and ReadMimeState finds
            // the gap it leaves between the saved fields.
            const char* line = lines.items[i];
            if (!line || !*line)
                continue;
            // Field places count from the start of the header line text, not from the part's
            // segment as the place of the headers element does.
            WriteText(stream, "<field" +
                                  PointerAttributes(static_cast<int32_t>(line - lines.data),
                                                    static_cast<int32_t>(std::strlen(line))) +
                                  "/>");
        }
        WriteText(stream, "</headers>\n");
    }
    if (part.contentType.set) {
        WriteValue(stream, "contenttype", part.contentType.value.get(), part);
        WriteValue(stream, "contentboundary", part.contentType.boundary.get(), part);
    }
    if (part.transferEncoding.set)
        WriteValue(stream, "contenttransferencoding", part.transferEncoding.value.get(), part);
    if (part.disposition.set)
        WriteValue(stream, "contentdisposition", part.disposition.value.get(), part);
    // This value has no set flag, so it is saved whenever one is held.
    WriteValue(stream, "mimeversion", part.mimeVersion.get(), part);
    for (const CHeaderEdit* edit = part.headerBlock.edits ? part.headerBlock.edits->First() : nullptr; edit;
         edit = edit->Next()) {
        WriteText(stream, std::string("<xheader name=\""));
        stream.WriteEscaped(edit->fieldName.length, edit->fieldName.data ? edit->fieldName.data : "", kEscapeXml);
        WriteText(stream, "\" value=\"");
        const char* value = edit->GetValue();
        if (value)
            stream.WriteEscaped(static_cast<int32_t>(std::strlen(value)), value, kEscapeXml);
        WriteText(stream, "\" />");
    }
}

void WriteMimeChildStates(CMimePart& part, CStream& stream)
{
    const bool hasSegment = part.rawSegment && part.rawSegment->IsRange();
    const int32_t base = hasSegment ? part.rawSegment->position : 0;
    for (int32_t i = 0; i < part.children.Count(); ++i) {
        CMimePart* child = part.children.At(i);
        if (!child)
            continue;
        std::string open = "<contentpart";
        if (!child->active)
            open += " state=\"inactive\"";
        // A child gets a place only when both it and this part are ranges and it starts past 0;
        // otherwise the element has no place and the child is restored on an empty range.
        if (child->rawSegment && child->rawSegment->IsRange() && child->rawSegment->position > 0 && hasSegment)
            open += PointerAttributes(child->rawSegment->position - base, child->rawSegment->length);
        WriteText(stream, open + ">");
        // The child writes its places relative to its own segment, so each level adds its own base
        // when read. With this part at 1000, a child at pointer 200 starts at 1200, and pointer 50
        // inside that child is 1250.
        WriteMimeState(*child, stream);
        WriteText(stream, "</contentpart>");
    }
}

void WriteMimeState(CMimePart& part, CStream& stream)
{
    WriteMimePayloadState(part, stream);
    WriteMimeContentState(part, stream);
    WriteMimeHeaderState(part, stream);
    WriteMimeChildStates(part, stream);
}

void WriteMimeContentState(CMimePart& part, CStream& stream)
{
    const bool hasSegment = part.rawSegment && part.rawSegment->IsRange();
    const int32_t base = hasSegment ? part.rawSegment->position : 0;
    if (part.replacedContent && part.replacedContent->length != 0) {
        // Content that lies in the source is saved as a place; content held in memory has to be
        // saved as text.
        if (part.replacedContent->IsRange())
            WriteText(stream, "<content" +
                                  PointerAttributes(part.replacedContent->position - base,
                                                    part.replacedContent->length) +
                                  "/>");
        else
            WriteXMLTextElement(&stream, 7, "content", part.replacedContent->length,
                                part.replacedContent->GetData(), kXmlElementEscape);
    }
    for (int32_t i = 0; i < part.contentEdits.Count(); ++i) {
        const CContentEdit& edit = part.contentEdits.At(i);
        WriteText(stream, "<contentedit offset=\"" + std::to_string(edit.offset) + "\" overwrite=\"" +
                              std::to_string(edit.count) + "\" >");
        stream.WriteEscaped(edit.text.length, edit.text.data ? edit.text.data : "", kEscapeXml);
        WriteText(stream, "</contentedit>");
    }
}

void ReadMimeXHeaders(CMimePart& part, CXMLElement& element)
{
    for (CXMLElement* edit = element.FindChild("xheader"); edit; edit = edit->Next("xheader")) {
        // An xheader without a name, or with an empty one, is passed over; a missing value
        // attribute goes to SetHeader as null.
        const char* name = edit->GetAttribute("name");
        if (name && *name)
            part.SetHeader(name, edit->GetAttribute("value"));
    }
}

void ReadMimeState(CMimePart& part, CXMLElement& element)
{
    // The saved places need a base in the source. Without a range nothing is restored, neither
    // edits nor children.
    if (!part.rawSegment || !part.rawSegment->IsRange())
        return;
    const int32_t base = part.rawSegment->position;

    part.bodyPosition = -1;
    CXMLElement* payload = element.FindChild("smtppayload");
    // The saved length serves just for the range check; the body is taken to start at pointer and
    // no end is stored.
    if (HasPlace(payload) &&
        InSegment(part, payload->GetAttributeInt("pointer"), payload->GetAttributeInt("length")))
        part.bodyPosition = base + payload->GetAttributeInt("pointer");

    if (CXMLElement* content = element.FindChild("content")) {
        if (HasPlace(content)) {
            const int32_t pointer = content->GetAttributeInt("pointer");
            const int32_t length = content->GetAttributeInt("length");
            if (InSegment(part, pointer, length)) {
                part.replacedContent = std::make_unique<CMimeSegment>();
                part.replacedContent->SetRange(base + pointer, length);
            }
        } else if (content->length > 0) {
            // Content saved as text does not lie in the source. The generated mark keeps
            // CMimeWriter from copying the rest of the source body after the children as well.
            part.SetBodyData(content->length, content->data);
            part.generated = 1;
        }
    }

    for (CXMLElement* edit = element.FindChild("contentedit"); edit; edit = edit->Next("contentedit")) {
        auto restored = std::make_unique<CContentEdit>(edit->data ? edit->data : "", edit->length,
                                                       edit->GetAttributeInt("offset"),
                                                       edit->GetAttributeInt("overwrite"));
        part.AddContentEdit(restored);
    }

    // Without a saved header block the part parses its own when first asked.
    if (CXMLElement* headers = element.FindChild("headers"); HasPlace(headers)) {
        part.headerBlock.lines = std::make_unique<CTextBuffer>(8);
        const int32_t pointer = headers->GetAttributeInt("pointer");
        const int32_t length = headers->GetAttributeInt("length");
        if (InSegment(part, pointer, length) && part.source) {
            part.headerBlock.segment = std::make_unique<CMimeSegment>();
            part.headerBlock.segment->SetRange(base + pointer, length);
            int32_t available = 0;
            const char* bytes = part.source->GetRange(base + pointer, length, &available);
            // A short read restores no fields at all, because saved places could point past the
            // bytes that were had.
            if (bytes && available >= length) {
                part.headerBlock.lines->Set(length, bytes);
                int32_t kept = 0;  // where the text after the last field kept begins
                bool removed = false;
                // The text between saved fields shows whether one was removed. For the lines "A:
                // 1", "B: 2" and "C: 3", each ended by CR LF, the fields start at 0, 6 and 12. If
                // only the first and third were saved, the scan covers bytes 4 to 11, finds the
                // colon at 7 and sets removed.
                for (CXMLElement* field = headers->FindChild("field"); field; field = field->Next("field")) {
                    const int32_t at = field->GetAttributeInt("pointer");
                    const int32_t size = field->GetAttributeInt("length");
                    if (!part.headerBlock.lines->data || at < 0 || size < 0 || at > length - size)
                        continue;
                    removed = removed || HoldsField(part.headerBlock.lines->data, kept, at);
                    // With fields out of order or overlapping, kept never moves back, so text
                    // already covered is not scanned again.
                    kept = std::max(kept, at + size);
                    // The NUL takes the place of the field's line end, so the item can point into
                    // the line text and still be a string of its own.
                    part.headerBlock.lines->data[at + size] = 0;
                    part.headerBlock.lines->AddItem(part.headerBlock.lines->data + at);
                }
                // A field removed before the save is a removed field again,
                // so that the header is written from its fields, not copied.
                if (removed || (part.headerBlock.lines->data && HoldsField(part.headerBlock.lines->data, kept, length)))
                    part.headerBlock.lines->AddItem(nullptr);
            }
        }
    }
    // These come after the header block because values saved as places become views into its line
    // text.
    RestoreValue(part, element.FindChild("contenttype"), part.contentType.value, &part.contentType.set);
    RestoreValue(part, element.FindChild("contentboundary"), part.contentType.boundary, nullptr);
    RestoreValue(part, element.FindChild("contenttransferencoding"), part.transferEncoding.value,
                 &part.transferEncoding.set);
    RestoreValue(part, element.FindChild("contentdisposition"), part.disposition.value, &part.disposition.set);
    RestoreValue(part, element.FindChild("mimeversion"), part.mimeVersion, nullptr);

    ReadMimeXHeaders(part, element);

    for (CXMLElement* saved = element.FindChild("contentpart"); saved; saved = saved->Next("contentpart")) {
        auto child = std::make_unique<CMimeMessage>();
        // The child needs its range before ReadMimeState runs on it. The fallback of 0, 0 still
        // counts as a range, so the child's own text content, edits and children are restored too.
        if (HasPlace(saved) && InSegment(part, saved->GetAttributeInt("pointer"), saved->GetAttributeInt("length")))
            child->SetSource(part.source, base + saved->GetAttributeInt("pointer"),
                             saved->GetAttributeInt("length"));
        else
            child->SetSource(part.source, 0, 0);
        const char* state = saved->GetAttribute("state");
        if (state && std::strcmp(state, "inactive") == 0)
            child->active = 0;
        ReadMimeState(*child, *saved);
        child->parent = &part;
        // Children are appended in saved order, each complete with its own subtree by then.
        part.children.Add(std::move(child));
    }
}
