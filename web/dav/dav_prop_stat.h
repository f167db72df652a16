// One status group of a resource in a Multi-Status answer: the property
// elements (its children) that share an HTTP status.
#pragma once

#include "core/xml/xml_element.h"
#include "foundation/text/binstr.h"

#include <memory>

class CDavPropStat : public CXMLElement {
public:
    int status = 200;
    CStr description;  // empty: none

    explicit CDavPropStat(int groupStatus = 200) : CXMLElement("propstat", 1, 0), status(groupStatus) {}
    ~CDavPropStat() override = default;

    // Adds a property element; a null one adds nothing.
    void Add(std::unique_ptr<CXMLElement> property) { AddChild(property.release()); }
};
