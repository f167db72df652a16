// The page components of one web session, by name (without regard to case)
// in the order they were made: the session holds the list and hands it the
// session's end, when each component gets OnSessionEnd and is deleted.
#pragma once

#include "foundation/containers/named_list.h"
#include "net/web_session_part.h"

#include <vector>

class CWebComponent;

class CWebComponentList : public CWebSessionPart {
public:
    static constexpr uint32_t kBuckets = 64;

    CWebComponentList();
    // Deletes the components (without OnSessionEnd).
    ~CWebComponentList() override;

    // The list of session; with create, made on first use. Null when the
    // session has none (and create is false) or session is null.
    static CWebComponentList* Of(CWebSession* session, bool create);

    // Takes component over under its name.
    void Add(CWebComponent* component);
    // The component of that name, compared without regard to case; null
    // when there is none.
    CWebComponent* Find(const char* name) const;
    // The components in the order they were added.
    std::vector<CWebComponent*> Components() const;

    // Each component's OnSessionEnd, in list order.
    void OnSessionEnd(CWebSession* session) override;

private:
    CNamedList components{kBuckets};
};
