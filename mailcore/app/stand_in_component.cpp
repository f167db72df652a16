// A component that holds a place in the component set.
#include "mailcore/app/stand_in_component.h"

#include "core/logs/log.h"

#include <utility>

CStandInComponent::CStandInComponent(const char* displayName, const char* sectionName,
                                     std::vector<CMailStores::Role> storeRoles)
    : CServiceAppComponent(displayName, sectionName), roles(std::move(storeRoles))
{
}

int CStandInComponent::Configure(CConfig* config, CXMLElement* root, int flag)
{
    if (config && GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    return 1;
}

int64_t CStandInComponent::GetMemoryUsage(CStr& report)
{
    // Counts the capacity reserved by the two vectors, not only the elements in use. The stores
    // themselves are left out, since only pointers to them are held here, and report gets no text.
    return static_cast<int64_t>(sizeof(*this) + roles.capacity() * sizeof(CMailStores::Role) +
                                stores.capacity() * sizeof(CEmailStore*));
}

void CStandInComponent::ConnectStores(CMailStores& mailStores, CEmailProcessor* emailProcessor)
{
    // Emptied first so that connecting again replaces the earlier pointers instead of appending a
    // second set.
    stores.clear();
    for (CMailStores::Role role : roles)
        stores.push_back(&mailStores.Get(role));
    processor = emailProcessor;
}
