// The page components of one web session.
#include "webbase/web_component_list.h"

#include "webbase/web_component.h"
#include "net/http_web_session.h"

#include <memory>
#include <strings.h>

namespace {

// Items of the list are the components Add put there, and no other item
// ever joins it.
CWebComponent* AsComponent(CHashItem* item)
{
    return static_cast<CWebComponent*>(item);
}

}  // namespace

CWebComponentList::CWebComponentList()
{
    // Names are script function names too: they keep the case they were
    // made with.
    components.keepCase = 1;
}

CWebComponentList::~CWebComponentList() = default;

CWebComponentList* CWebComponentList::Of(CWebSession* session, bool create)
{
    if (!session)
        return nullptr;
    if (!session->components && create)
        session->components = std::make_unique<CWebComponentList>();
    // A session's components are only ever this list.
    return static_cast<CWebComponentList*>(session->components.get());
}

void CWebComponentList::Add(CWebComponent* component)
{
    if (component)
        components.AddLast(component);
}

CWebComponent* CWebComponentList::Find(const char* componentName) const
{
    if (!componentName || !*componentName)
        return nullptr;
    if (CHashItem* item = components.Find(componentName))
        return AsComponent(item);
    // The index keeps the names' case; a request may write them in any.
    for (CHashItem* item = components.GetHead(); item; item = item->next)
        if (strcasecmp(AsComponent(item)->GetName(), componentName) == 0)
            return AsComponent(item);
    return nullptr;
}

std::vector<CWebComponent*> CWebComponentList::Components() const
{
    std::vector<CWebComponent*> list;
    for (CHashItem* item = components.GetHead(); item; item = item->next)
        list.push_back(AsComponent(item));
    return list;
}

void CWebComponentList::OnSessionEnd(CWebSession* session)
{
    for (CWebComponent* component : Components())
        component->OnSessionEnd(session);
}
