// CXMLElement: the tree links, attribute lists, searches and the writer.
#include "core/xml/xml_element.h"

#include "foundation/text/markup_escape.h"
#include "foundation/containers/sz_list.h"

#include <climits>
#include <cstdlib>
#include <strings.h>

// The name is a strdup copy, so the destructor releases it with free rather than delete. A null
// name becomes an empty string, which lets the searches compare names without a null test.
CXMLElement::CXMLElement(const char* elementName, int mode, int cdataFlag)
    : name(strdup(elementName ? elementName : "")), textMode(mode), cdata(cdataFlag)
{
}

CXMLElement::CXMLElement(const char* elementName, const char* text, int mode, int cdataFlag)
    : CXMLElement(elementName, mode, cdataFlag)
{
    SetText(text);
}

CXMLElement::~CXMLElement()
{
    // Without recursion, so that no depth of nesting can exhaust the stack:
    // the children of each child are moved up in its place before it goes.
    while (child) {
        CXMLElement* doomed = child;
        // With children A (holding X and Y) and B, the list becomes X, Y, B, and A is deleted with
        // no children left. Clearing child and next first keeps the nested destructor call from
        // reaching elements that are still in this list.
        if (doomed->child) {
            CXMLElement* last = doomed->child;
            while (last->next)
                last = last->next;
            last->next = doomed->next;
            child = doomed->child;
            doomed->child = nullptr;
        } else {
            child = doomed->next;
        }
        doomed->next = nullptr;
        delete doomed;
    }
    delete attributeNames;
    delete attributeValues;
    std::free(name);
}

int CXMLElement::NameMatches(const CXMLElement* candidate, const char* wanted,
                             SZCompare compare) const
{
    const char* candidateName = candidate->name;
    // The wildcard is tested first, so it overrides a cached prefix. "*:href" matches "DAV:href"
    // as well as a plain "href".
    if (wanted[0] == '*' && wanted[1] == ':') {
        const char* colon = std::strchr(candidateName, ':');
        return compare(wanted + 2, colon ? colon + 1 : candidateName) == 0;
    }
    // The prefix part is compared by exact case whatever compare does. With "DAV:" cached, "href"
    // finds "DAV:href", but asking for "DAV:href" finds nothing, because the prefix is already
    // taken off the candidate's name.
    if (prefix.length > 0) {
        return std::strncmp(candidateName, prefix.data, prefix.length) == 0 &&
               compare(wanted, candidateName + prefix.length) == 0;
    }
    return compare(wanted, candidateName) == 0;
}

CXMLElement* CXMLElement::FindChild(const char* wanted, CXMLElement* after, int mode,
                                    SZCompare compare)
{
    if (!wanted || !compare)
        return nullptr;
    // kXMLFirstChild is a marker and not a real address, so it must be replaced by child before
    // the loop follows it.
    CXMLElement* start = after == kXMLFirstChild ? child : after;
    for (CXMLElement* e = start; e; e = e->next) {
        if (NameMatches(e, wanted, compare)) {
            // The hit inherits the prefix, so a search that continues below it can go on using
            // names without a prefix.
            if (prefix.length > 0)
                e->prefix.Set(prefix.length, prefix.data);
            return e;
        }
    }
    // The siblings have all been tested by now, so a match among them wins over a deeper one that
    // comes earlier in the text. If the children are A, which contains an x, and then x, the
    // second child is returned.
    if (mode == kXMLSubtree) {
        if (start && prefix.length > 0)
            start->prefix.Set(prefix.length, prefix.data);
        for (CXMLElement* e = start; e; e = e->next)
            if (CXMLElement* hit = e->FindChild(wanted, kXMLFirstChild, kXMLSubtree, compare))
                return hit;
    } else if (mode == kXMLAncestors && parent) {
        // The parent starts again at its own first child, so this element and its siblings become
        // candidates, matched by the parent's cached prefix. The climb ends at an element without
        // a parent, whose own name is not tested.
        return parent->FindChild(wanted, kXMLFirstChild, kXMLAncestors, compare);
    }
    return nullptr;
}

CXMLElement* CXMLElement::Next(const char* wanted) const
{
    // The comparison is exact and ignores any cached prefix, so wanted must be the full name as in
    // the source, such as "DAV:href".
    CXMLElement* e = next;
    if (wanted)
        while (e && std::strcmp(e->name, wanted) != 0)
            e = e->next;
    return e;
}

const char* CXMLElement::GetChildText(const char* wanted, CXMLElement* after, int mode,
                                      SZCompare compare)
{
    CXMLElement* found = FindChild(wanted, after, mode, compare);
    if (!found)
        return nullptr;
    return found->data ? found->data : "";
}

CXMLElement* CXMLElement::FindByAttribute(const char* wanted, const char* attribute,
                                          const char* value, CXMLElement* after, int mode,
                                          SZCompare compare)
{
    if (!value)
        return nullptr;
    CXMLElement* from = after;
    while (CXMLElement* candidate = FindChild(wanted, from, mode, compare)) {
        // The attribute's name must match exactly; the caller's compare applies to the element
        // name and the value.
        const char* actual = candidate->GetAttribute(attribute, std::strcmp);
        if (actual && compare(value, actual) == 0)
            return candidate;
        // The search goes below a candidate before moving to its next sibling. When the first item
        // has the id 1 and contains an item with the id 2, a search for 2 returns the nested item
        // even if a later sibling has that id too.
        if (CXMLElement* hit = candidate->FindByAttribute(wanted, attribute, value, kXMLFirstChild,
                                                          kXMLSubtree, compare))
            return hit;
        if (!candidate->next)
            break;
        from = candidate->next;
    }
    return nullptr;
}

int32_t CXMLElement::AttributeCount() const
{
    return attributeNames ? attributeNames->count : 0;
}

const char* CXMLElement::AttributeName(int32_t index) const
{
    return attributeNames ? attributeNames->GetItem(index) : nullptr;
}

const char* CXMLElement::AttributeValue(int32_t index) const
{
    return attributeValues ? attributeValues->GetItem(index) : nullptr;
}

const char* CXMLElement::GetAttribute(const char* wanted, SZCompare compare) const
{
    if (!wanted || !compare)
        return nullptr;
    for (int32_t i = 0; i < AttributeCount(); ++i) {
        const char* attributeName = AttributeName(i);
        if (attributeName && compare(wanted, attributeName) == 0)
            return AttributeValue(i);
    }
    return nullptr;
}

int32_t CXMLElement::GetAttributeInt(const char* wanted, SZCompare compare) const
{
    const char* value = GetAttribute(wanted, compare);
    if (!value)
        return 0;
    // Parsing stops at the first character that is not a digit, so "12px" gives 12 and "abc" gives
    // 0. Values outside the 32-bit range are clamped: "3000000000" gives 2147483647.
    long number = std::strtol(value, nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

int CXMLElement::GetAttributeBool(const char* wanted, SZCompare compare) const
{
    return ParseBool(GetAttribute(wanted, compare));
}

void CXMLElement::SetAttribute(const char* attributeName, const char* value)
{
    if (!value || !*value)
        return;
    // Existing names are not looked up, so setting a name twice stores two pairs, and GetAttribute
    // keeps returning the first. Use ReplaceAttribute to change a value.
    AddAttribute(attributeName, value);
}

void CXMLElement::AddAttribute(const char* attributeName, const char* value)
{
    if (!attributeName || !value)
        return;
    // Both lists are created and extended together, because a value is found only by its name's
    // index; an entry added to one list alone would shift the pairs after it.
    if (!attributeNames) {
        attributeNames = new CSZList(4);
        attributeValues = new CSZList(4);
    }
    attributeNames->AddCopy(attributeName);
    attributeValues->AddCopy(value);
}

void CXMLElement::ReplaceAttribute(const char* attributeName, const char* value,
                                   SZCompare compare)
{
    if (attributeName && compare) {
        // Only the first match changes, which is the one GetAttribute returns; later duplicates
        // stay. Without a match the pair goes through SetAttribute, so an empty value is then
        // dropped.
        for (int32_t i = 0; i < AttributeCount(); ++i) {
            const char* existing = AttributeName(i);
            if (existing && compare(attributeName, existing) == 0) {
                attributeValues->SetAtCopy(i, value);
                return;
            }
        }
    }
    SetAttribute(attributeName, value);
}

void CXMLElement::SetText(const char* text)
{
    Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

void CXMLElement::SetTextInt(int32_t value)
{
    Format("%d", value);
}

// A long is 32 bits in the system's formats, so it reads as "%d" does.
void CXMLElement::SetTextLong(int32_t value)
{
    Format("%d", value);
}

void CXMLElement::AddChild(CXMLElement* added)
{
    if (!added)
        return;
    // The links are overwritten without telling a former parent, so an element that is still in
    // another list must be detached first. A caller that moves a chain of siblings must read next
    // before this call clears it.
    added->parent = this;
    added->next = nullptr;
    // link points at the pointer to fill, so an empty list needs no special case. Each call walks
    // all the children, which makes adding many of them one by one slow.
    CXMLElement** link = &child;
    while (*link)
        link = &(*link)->next;
    *link = added;
}

void CXMLElement::DetachChild(CXMLElement* removed)
{
    for (CXMLElement** link = &child; *link; link = &(*link)->next) {
        if (*link == removed) {
            *link = removed->next;
            removed->next = nullptr;
            removed->parent = nullptr;
            return;
        }
    }
}

void CXMLElement::RemoveChild(CXMLElement* removed)
{
    // DetachChild silently ignores an element it does not find, so without this test the delete
    // would free an element that another parent still links to.
    if (!removed || removed->parent != this)
        return;
    DetachChild(removed);
    delete removed;
}

CXMLElement* CXMLElement::GetRoot()
{
    CXMLElement* top = this;
    while (top->parent)
        top = top->parent;
    return top;
}

const char* CXMLElement::GetPrefix()
{
    // A prefix that is already cached, for instance by LookupNamespace, is kept. For "DAV:href"
    // the colon is at offset 3, so 4 characters are stored, "DAV:". A name without a colon caches
    // nothing.
    if (prefix.length == 0) {
        if (const char* colon = std::strchr(name, ':'))
            prefix.Set(static_cast<int32_t>(colon - name) + 1, name);
    }
    return prefix.data ? prefix.data : "";
}

int CXMLElement::LookupNamespace(const char* uri)
{
    if (!uri)
        return 0;
    static const char kXmlns[] = "xmlns:";
    for (int32_t i = 0; i < AttributeCount(); ++i) {
        const char* attributeName = AttributeName(i);
        const char* value = AttributeValue(i);
        // The 6 is the length of "xmlns:", so "xmlns:D" leaves "D:" as the prefix that FindChild
        // then expects on the children's names. A default declaration, plain "xmlns", does not
        // match.
        if (attributeName && value && strncasecmp(attributeName, kXmlns, 6) == 0 &&
            strcasecmp(value, uri) == 0) {
            prefix.Set(0, nullptr);
            prefix.AppendSz(attributeName + 6);
            prefix.AppendChar(':');
            return 1;
        }
    }
    return 0;
}

int CXMLElement::FindNamespaceDecl(const char* uri, CStr& out) const
{
    if (!uri)
        return 0;
    for (int32_t i = 0; i < AttributeCount(); ++i) {
        const char* attributeName = AttributeName(i);
        const char* value = AttributeValue(i);
        // Only the value is tested, so an attribute that is not a namespace declaration can match
        // as well. A plain "xmlns" is returned without a colon, which tells it from a prefix.
        if (!attributeName || !value || std::strcmp(value, uri) != 0)
            continue;
        if (const char* colon = std::strchr(attributeName, ':')) {
            out.Set(0, nullptr);
            out.AppendSz(colon + 1);
            out.AppendChar(':');
        } else {
            out.Set(static_cast<int32_t>(std::strlen(attributeName)), attributeName);
        }
        return 1;
    }
    for (const CXMLElement* e = child; e; e = e->next)
        if (e->FindNamespaceDecl(uri, out))
            return 1;
    return 0;
}

void CXMLElement::Write(CStr& out, int escapeMode) const
{
    // A name read from a source already holds its prefix; write it once.
    const char* writtenPrefix =
        prefix.length > 0 && std::strncmp(name, prefix.data, prefix.length) != 0 ? prefix.data
                                                                                  : nullptr;
    out.AppendChar('<');
    out.AppendSz(writtenPrefix);
    out.AppendSz(name);
    // An element that keeps UTF-8 text ignores the caller's escapeMode, for its attributes as for
    // its text. Each child decides again by its own textMode.
    const int valueMode = textMode == 1 ? kEscapeXmlFromUtf8 : escapeMode;
    for (int32_t i = 0; i < AttributeCount(); ++i) {
        const char* value = AttributeValue(i);
        out.AppendChar(' ');
        out.AppendSz(AttributeName(i));
        out.AppendRaw(2, "=\"");
        if (value)
            out.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, valueMode);
        out.AppendChar('"');
    }
    // Records whether the text branch has ended the start tag, so that the child branch neither
    // repeats the bracket nor leaves it out.
    bool startClosed = false;
    if (length > 0) {
        out.AppendSz(cdata ? "><![CDATA[" : ">");
        startClosed = true;
        if (textMode == 1) {
            // UTF-8 text: one reference per character, never one per byte.
            out.AppendEscaped(length, data, kEscapeXmlFromUtf8);
        } else {
            // Only leading blanks of ordinary text are dropped; CDATA and UTF-8 text keep theirs.
            // A line feed, two spaces and "hi" have length 5 and skip 3, so 2 bytes are written.
            int32_t skip = 0;
            if (!cdata)
                while (skip < length && (data[skip] == ' ' || data[skip] == '\r' ||
                                         data[skip] == '\n' || data[skip] == '\t'))
                    ++skip;
            out.AppendEscaped(length - skip, data + skip, escapeMode);
        }
        if (cdata)
            out.AppendRaw(3, "]]>");
    }
    if (child) {
        if (!startClosed)
            out.AppendChar('>');
        for (const CXMLElement* e = child; e; e = e->next)
            e->Write(out, escapeMode);
    }
    // This must be the same condition that ended the start tag above. Text made only of blanks
    // still has a length, so it gets an end tag and not the short form.
    if (length > 0 || child) {
        out.AppendRaw(2, "</");
        out.AppendSz(writtenPrefix);
        out.AppendSz(name);
        out.AppendRaw(2, ">\n");
    } else {
        out.AppendRaw(3, "/>\n");
    }
}
