// The saved state of a MIME part and its subtree, kept in the message
// envelope so a message file reopens without parsing its MIME structure
// again: where body, content, header block, field values and children lie
// in the source, and every edit made since it was received.
#pragma once

class CMimePart;
class CStream;
class CXMLElement;

// Writes the state elements of part (smtppayload, content, contentedit,
// headers, the set field values, xheader, contentpart per child) to stream.
// Positions are relative to the part's raw segment; the part is unchanged.
void WriteMimeState(CMimePart& part, CStream& stream);

// The pieces WriteMimeState writes, for the message envelope, which orders
// them its own way: the smtppayload element (when the part has a body
// position); the content element and the contentedit elements; the headers
// element, the set field values and the xheader elements; and one
// contentpart element per child.
void WriteMimePayloadState(CMimePart& part, CStream& stream);
void WriteMimeContentState(CMimePart& part, CStream& stream);
void WriteMimeHeaderState(CMimePart& part, CStream& stream);
void WriteMimeChildStates(CMimePart& part, CStream& stream);

// Restores what WriteMimeState wrote, from the direct children of element,
// into part, whose data source and raw segment are already set. Missing
// elements or attributes leave their values unset; positions that fall
// outside the part's segment are ignored.
void ReadMimeState(CMimePart& part, CXMLElement& element);

// Restores the header edits from the xheader children of element.
void ReadMimeXHeaders(CMimePart& part, CXMLElement& element);
