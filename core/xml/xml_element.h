// One element of the XML tree. The string the element is holds its character
// data; name, attributes and links are members. An element owns its children
// and its attribute lists.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list_base.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

class CSZList;
class CXMLElement;

// The `after` argument that starts a search at the first child. (A null
// `after` is a search that starts nowhere and finds nothing, so a caller that
// continues from a last hit's `next` stops at the end of the siblings.)
inline CXMLElement* const kXMLFirstChild = reinterpret_cast<CXMLElement*>(static_cast<intptr_t>(-1));

// Search modes of FindChild and FindByAttribute.
enum XMLFindMode : int {
    kXMLChildren = 0,    // the direct children only
    kXMLSubtree = 1,     // the children, then their subtrees in document order
    kXMLAncestors = 2,   // the children, then the parent's children, up to the root
};

// Data worked out once from an element's finished subtree (such as the
// configuration descriptor's key table), kept with the element and deleted
// with it.
class CXMLAttachment {
public:
    virtual ~CXMLAttachment() = default;
};

class CXMLElement : public CStr {
public:
    char* name = nullptr;                  // as in the source, prefix included ("DAV:href")
    CStr prefix;                           // cached namespace prefix with its colon ("DAV:")
    CXMLElement* next = nullptr;           // next sibling
    CXMLElement* child = nullptr;          // first child
    CXMLElement* parent = nullptr;
    CSZList* attributeNames = nullptr;     // created with the first attribute
    CSZList* attributeValues = nullptr;    // value i belongs to name i
    int textMode = 0;                      // 1: text kept as UTF-8; else decoded to single bytes
    int cdata = 0;                         // written as a CDATA section

    CXMLElement(const char* name, int textMode, int cdata);
    CXMLElement(const char* name, const char* text, int textMode, int cdata);
    CXMLElement(const CXMLElement&) = delete;
    CXMLElement& operator=(const CXMLElement&) = delete;
    // Deletes the subtree below and the attribute lists.
    ~CXMLElement() override;

    // The first element named name, starting at the child after (inclusive;
    // kXMLFirstChild for the first child). A name "*:local" matches any
    // prefix; with a cached prefix here, a child matches when its name is
    // that prefix followed by name.
    CXMLElement* FindChild(const char* name, CXMLElement* after = kXMLFirstChild,
                           int mode = kXMLChildren, SZCompare compare = std::strcmp);
    // The next sibling, or with a name the next sibling of exactly that name.
    CXMLElement* Next(const char* name = nullptr) const;
    // The text of what FindChild finds ("" when it has none), or null.
    const char* GetChildText(const char* name, CXMLElement* after = kXMLFirstChild,
                             int mode = kXMLChildren, SZCompare compare = std::strcmp);
    // The first element named name whose attribute (exact name) compares
    // equal to value, searching each candidate's subtree before its siblings.
    CXMLElement* FindByAttribute(const char* name, const char* attribute, const char* value,
                                 CXMLElement* after = kXMLFirstChild, int mode = kXMLChildren,
                                 SZCompare compare = std::strcmp);

    // The value of the first attribute whose name compares equal, or null.
    const char* GetAttribute(const char* name, SZCompare compare = std::strcmp) const;
    // The value as a decimal integer (leading blanks and a sign allowed); 0 when missing.
    int32_t GetAttributeInt(const char* name, SZCompare compare = std::strcmp) const;
    // 1 for a non-zero number or a value beginning with "y", "true" or "on"
    // (any case); else 0, also when missing.
    int GetAttributeBool(const char* name, SZCompare compare = std::strcmp) const;
    // Appends the pair; a null or empty value adds nothing.
    void SetAttribute(const char* name, const char* value);
    // Appends the pair, an empty value included.
    void AddAttribute(const char* name, const char* value);
    // Replaces the value of the first matching attribute, else appends the pair.
    void ReplaceAttribute(const char* name, const char* value, SZCompare compare = std::strcmp);

    void SetText(const char* text);
    void SetTextInt(int32_t value);
    void SetTextLong(int32_t value);

    // Appends child at the end of the children and adopts it.
    void AddChild(CXMLElement* child);
    // Unlinks and deletes a child of this element; anything else is left alone.
    void RemoveChild(CXMLElement* child);
    // Unlinks a child without deleting it; the caller owns it afterwards.
    void DetachChild(CXMLElement* child);

    // The topmost ancestor, or this element.
    CXMLElement* GetRoot();
    // The cached prefix, filled from the name up to its first colon when empty.
    const char* GetPrefix();
    // 1 when an attribute "xmlns:p" (any case) has the value uri (any case);
    // the cached prefix becomes "p:".
    int LookupNamespace(const char* uri);
    // 1 when an attribute here or in the subtree (depth first) has exactly the
    // value uri; out receives its name, or for "xmlns:p" the text "p:".
    int FindNamespaceDecl(const char* uri, CStr& out) const;

    // Appends the subtree as XML; text and attribute values are written with
    // escapeMode (an EscapeMode) unless the element keeps UTF-8 text.
    void Write(CStr& out, int escapeMode) const;

    int32_t AttributeCount() const;

    // The attachment, made by make on the first call (once, whichever thread
    // calls first; later calls wait for it and return the same one). It is
    // not remade when the subtree changes afterwards: attach only to a tree
    // that is read, not edited.
    template <class Make>
    const CXMLAttachment& Attachment(Make make)
    {
        if (const CXMLAttachment* made = attached_.load(std::memory_order_acquire))
            return *made;
        std::call_once(attachOnce_, [&] {
            attachment_ = make();
            attached_.store(attachment_.get(), std::memory_order_release);
        });
        return *attachment_;
    }

private:
    std::once_flag attachOnce_;
    std::unique_ptr<CXMLAttachment> attachment_;
    // The attachment once made, so that later calls need not pass the once flag.
    std::atomic<const CXMLAttachment*> attached_{nullptr};

    const char* AttributeName(int32_t index) const;
    const char* AttributeValue(int32_t index) const;
    int NameMatches(const CXMLElement* candidate, const char* wanted, SZCompare compare) const;
};
