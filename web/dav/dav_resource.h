// One file or collection as a PROPFIND reports it, and the properties the
// web folders report for it: all of them in their table's order, or those
// a request names.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>

class CDavLock;
class CDavPropStat;
class CXMLElement;

class CDavResource {
public:
    bool collection = false;
    std::string name;          // the last step of its path (a folder's own name for its root)
    CStr href;
    int64_t size = 0;          // bytes, files only
    int64_t modified = 0;      // UTC
    const CDavLock* lock = nullptr;  // the live lock on its path, or null
    int64_t now = 0;

    virtual ~CDavResource() = default;

    // Adds every property of the resource to group, in the table's order.
    void AddAllProperties(CDavPropStat& group) const;
    // Adds the property named local (compared without case) to group, when
    // the resource has one by that name; false when it has none.
    bool AddProperty(const char* local, CDavPropStat& group) const;
};
