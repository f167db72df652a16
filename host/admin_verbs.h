// The administration verbs of an application: the application, each of its
// components and the parts they delegate to answer their verbs from tables,
// which they add to the application's one registry; the administration
// server runs a verb from there. A component takes part by implementing
// CAdminVerbSource, which the application asks when the component is added.
#pragma once

#include "foundation/text/verb_table.h"

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

class CAdminReply;
class CHTTPRequest;

// A member of Owner that answers a verb into the reply, with a result code
// of admin_result.h.
template <class Owner>
using AdminVerbMember = int32_t (Owner::*)(CHTTPRequest* request, CAdminReply* reply);

// One entry of an owner's verb table: the verb and what answers it, a
// member of Owner or a function taking the owner first.
template <class Owner, class Run = AdminVerbMember<Owner>>
struct AdminVerb {
    const char* name;
    Run run;
};

class CAdminVerbs {
public:
    using Handler = std::function<int32_t(CHTTPRequest* request, CAdminReply* reply)>;

    // Adds the verbs of table (an array of AdminVerb<Owner>), answered by
    // owner, which outlives them or is removed first. A verb added more
    // than once is asked of its handlers in the order they were added.
    template <class Owner, class Table>
    void Add(Owner& owner, const Table& table)
    {
        for (const auto& verb : table)
            AddEntry(verb.name, KeyOf(owner), [&owner, run = verb.run](CHTTPRequest* request, CAdminReply* reply) {
                return std::invoke(run, owner, request, reply);
            });
    }
    // Adds one verb answered by run on behalf of owner.
    template <class Owner>
    void Add(const char* name, const Owner& owner, Handler run)
    {
        AddEntry(name, KeyOf(owner), std::move(run));
    }
    // Drops every verb added on behalf of owner, whichever of its bases it
    // was named by.
    template <class Owner>
    void Remove(const Owner& owner)
    {
        RemoveKey(KeyOf(owner));
    }
    // Runs the verb (without regard to case) by the first of its handlers,
    // in the order added, that answers other than kAdminNotHandled: a
    // handler passes a request it does not serve (another store) on to the
    // next. kAdminNotHandled when no entry has the verb or every handler
    // passed it on.
    int32_t Run(const char* verb, CHTTPRequest* request, CAdminReply* reply) const;

private:
    // The whole object's address, the same through every base.
    template <class Owner>
    static const void* KeyOf(const Owner& owner)
    {
        if constexpr (std::is_polymorphic_v<Owner>)
            return dynamic_cast<const void*>(&owner);
        else
            return &owner;
    }
    void AddEntry(const char* name, const void* owner, Handler run);
    void RemoveKey(const void* owner);

    struct Entry {
        const char* name;
        const void* owner;
        Handler run;
    };
    std::vector<Entry> entries;
};

// A component, or a part of one, that answers administration verbs; the
// component names it as its VerbSource role.
class CAdminVerbSource {
public:
    virtual ~CAdminVerbSource() = default;
    // Adds its verb tables to verbs (CAdminVerbs::Add with itself as owner).
    virtual void AddVerbs(CAdminVerbs& verbs) = 0;
};
