// Reading one attribute of a tag in the HTML a spam check looks at.
#include "spam/checks/tag_attribute.h"

#include "foundation/text/search.h"
#include "foundation/text/tag_scan.h"

#include <cstdlib>
#include <cstring>

CStr SpamTagAttribute(const char* tag, int32_t length, const char* name)
{
    CStr value;
    if (!tag || length <= 0)
        return value;
    CStr copy(length, tag);
    copy.ReplaceAllSz(3, "=3D", "=", StrFindNoCaseSz);
    if (char* found = GetTagAttribute(copy.data, copy.length, name, "\"'", "\r\t\n >")) {
        value.Set(static_cast<int32_t>(std::strlen(found)), found);
        std::free(found);
    }
    return value;
}
