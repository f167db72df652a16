/*
 * Reads and changes one directory entry, named by its DN, over an LDAP connection the object owns.
 * Get and GetText work from a cache that Load fills with one search. Put only queues values;
 * SetInfo sends them together and drops the cache, so the next read asks the server again. Create
 * adds an entry below this one at once, without the queue. CModList builds the C structures for
 * both kinds of write.
 */
#include "users/directory/ads_object.h"

#include "foundation/text/ascii_case.h"
#include "users/directory/ldap_directory.h"

#include <ldap.h>

#include <algorithm>
#include <deque>

namespace {

// The modification list of attributes for ldap_modify or ldap_add; the
// pointers point into attributes and the storage kept here.
class CModList {
public:
    CModList(const std::vector<ADsAttribute>& attributes, int operation)
    {
        for (const ADsAttribute& attribute : attributes) {
            std::vector<berval*>& values = values_.emplace_back();
            for (const std::string& value : attribute.values)
                values.push_back(&berValues_.emplace_back(berval{value.size(), const_cast<char*>(value.data())}));
            // libldap finds the end of the values by this null. An attribute without values leaves
            // the null alone in the array, which under LDAP_MOD_REPLACE removes the attribute.
            values.push_back(nullptr);
        }
        // A second pass, because data() may be taken only once each value array has its final
        // size; values_[i] belongs to attributes[i].
        for (size_t i = 0; i < attributes.size(); ++i) {
            LDAPMod& mod = mods_.emplace_back();
            // LDAP_MOD_BVALUES selects values with a length, so they may hold NUL bytes.
            mod.mod_op = operation | LDAP_MOD_BVALUES;
            mod.mod_type = const_cast<char*>(attributes[i].name.c_str());
            mod.mod_bvalues = values_[i].data();
        }
        for (LDAPMod& mod : mods_)
            pointers_.push_back(&mod);
        pointers_.push_back(nullptr);
    }
    LDAPMod** Mods() { return pointers_.data(); }

private:
    // Deques keep their elements in place while growing at the end. Pointers to earlier elements
    // are already stored by then, and a vector could move those elements away from under them.
    std::deque<berval> berValues_;
    std::deque<std::vector<berval*>> values_;
    std::deque<LDAPMod> mods_;
    std::vector<LDAPMod*> pointers_;
};

}  // namespace

CADsObject::CADsObject(std::unique_ptr<CLdapDirectory> connection, std::string dn)
    : connection_(std::move(connection)), dn_(std::move(dn))
{
}

CADsObject::~CADsObject() = default;

HResult CADsObject::Load()
{
    // An engaged cache means loaded, even when it holds no attributes.
    if (attributes_)
        return kHrOk;
    LDAP* handle = connection_->Handle();
    if (!handle)
        return kHrServerDown;
    // The root DSE tells its controls and contexts only when asked for the
    // operational attributes too.
    char all[] = "*", operational[] = "+";
    // With a DN the second name is null and ends the list after "*"; with an empty DN the list is
    // "*", "+".
    char* names[] = {all, dn_.empty() ? operational : nullptr, nullptr};
    // The client waits one second longer than the connection's own time limit.
    timeval wait{connection_->timeLimit + 1, 0};
    LDAPMessage* result = nullptr;
    int code = ldap_search_ext_s(handle, dn_.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", names, 0, nullptr, nullptr,
                                 &wait, 1, &result);
    if (code != LDAP_SUCCESS) {
        // A failed search can still hand back a message, which must be freed. The cache stays
        // unset, so the next call tries again.
        ldap_msgfree(result);
        return HResultFromLdap(code);
    }
    attributes_.emplace();
    if (LDAPMessage* entry = ldap_first_entry(handle, result)) {
        BerElement* position = nullptr;
        for (char* name = ldap_first_attribute(handle, entry, &position); name;
             name = ldap_next_attribute(handle, entry, position)) {
            // Keys are stored in lower case, the form Get looks them up in.
            std::vector<std::string>& values = (*attributes_)[AsciiLowerCopy(name)];
            berval** found = ldap_get_values_len(handle, entry, name);
            for (int i = 0; found && found[i]; ++i)
                values.emplace_back(found[i]->bv_val, found[i]->bv_len);
            ldap_value_free_len(found);
            ldap_memfree(name);
        }
        // The 0 frees only the position element; its buffer belongs to the message freed next.
        ber_free(position, 0);
    }
    ldap_msgfree(result);
    return kHrOk;
}

HResult CADsObject::Get(const std::string& attribute, std::vector<std::string>* values)
{
    values->clear();
    if (HResult loaded = Load(); loaded != kHrOk)
        return loaded;
    auto found = attributes_->find(AsciiLowerCopy(attribute));
    // A name present without values counts as not found.
    if (found != attributes_->end() && !found->second.empty()) {
        *values = found->second;
        return kHrOk;
    }
    // If the server lists no such attribute, the object's own DN answers, though only after a
    // successful Load.
    if (AsciiLowerCopy(attribute) == "distinguishedname" && !dn_.empty()) {
        values->push_back(dn_);
        return kHrOk;
    }
    return kHrPropertyNotFound;
}

HResult CADsObject::GetText(const std::string& attribute, std::string* text)
{
    std::vector<std::string> values;
    HResult result = Get(attribute, &values);
    *text = values.empty() ? std::string() : values.front();
    return result;
}

void CADsObject::Put(const std::string& attribute, std::vector<std::string> values)
{
    // A second Put of the same name, in any case, replaces the queued values, so SetInfo sends one
    // modification for each attribute.
    for (ADsAttribute& pending : pending_) {
        if (AsciiEqualNoCase(pending.name, attribute)) {
            pending.values = std::move(values);
            return;
        }
    }
    pending_.push_back({attribute, std::move(values)});
}

HResult CADsObject::SetInfo()
{
    if (pending_.empty())
        return kHrOk;
    LDAP* handle = connection_->Handle();
    if (!handle)
        return kHrServerDown;
    CModList mods(pending_, LDAP_MOD_REPLACE);
    int code = ldap_modify_ext_s(handle, dn_.c_str(), mods.Mods(), nullptr, nullptr);
    // The queue is emptied whether or not the server took the changes, so after a failure they
    // must be Put again. Without a handle the earlier return keeps them queued.
    pending_.clear();
    attributes_.reset();
    return HResultFromLdap(code);
}

HResult CADsObject::Create(const std::string& rdn, const std::vector<ADsAttribute>& attributes)
{
    LDAP* handle = connection_->Handle();
    if (!handle)
        return kHrServerDown;
    CModList mods(attributes, LDAP_MOD_ADD);
    // "CN=Ann" below "OU=Staff,DC=corp" becomes "CN=Ann,OU=Staff,DC=corp"; with an empty DN the
    // rdn stands alone, without a trailing comma.
    const std::string dn = dn_.empty() ? rdn : rdn + "," + dn_;
    return HResultFromLdap(ldap_add_ext_s(handle, dn.c_str(), mods.Mods(), nullptr, nullptr));
}
