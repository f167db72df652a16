/*
 * Builds the property elements of one file or collection from the plain values in CDavResource.
 * Two static tables, one for files and one for collections, pair a property name with a builder
 * function and fix the order of an allprop answer. AddAllProperties walks the table that fits the
 * resource, while AddProperty looks up a single name in it. The builders only read the resource,
 * so its fields must be filled beforehand.
 */
#include "web/dav/dav_resource.h"

#include "message/media_types.h"
#include "web/dav/dav_lock.h"
#include "web/dav/dav_prop_stat.h"
#include "web/dav/dav_property.h"

#include <strings.h>

namespace {

using Builder = std::unique_ptr<CXMLElement> (*)(const char* local, const CDavResource& resource);

// One property: its local name, whether an allprop answer reports it, and
// how its element is made (null: the resource has none).
struct PropertyRow {
    const char* name;
    bool inAll;
    Builder build;
};

std::unique_ptr<CXMLElement> Empty(const char* local, const CDavResource&)
{
    return NewDavProperty(local);
}

std::unique_ptr<CXMLElement> DisplayName(const char* local, const CDavResource& resource)
{
    return NewDavProperty(local, resource.name.c_str());
}

std::unique_ptr<CXMLElement> Href(const char* local, const CDavResource& resource)
{
    return NewDavProperty(local, resource.href.data);
}

std::unique_ptr<CXMLElement> Length(const char* local, const CDavResource& resource)
{
    // A collection reports 0 whatever size was filled in, since a directory's stat size is no
    // content length.
    return NewDavIntProperty(local, resource.collection ? 0 : resource.size);
}

std::unique_ptr<CXMLElement> Modified(const char* local, const CDavResource& resource)
{
    // Both creationdate and getlastmodified use this builder, so the two carry the same time.
    return NewDavDateProperty(local, resource.modified);
}

std::unique_ptr<CXMLElement> False(const char* local, const CDavResource&)
{
    return NewDavBoolProperty(local, false);
}

std::unique_ptr<CXMLElement> True(const char* local, const CDavResource&)
{
    return NewDavBoolProperty(local, true);
}

std::unique_ptr<CXMLElement> ResourceType(const char* local, const CDavResource& resource)
{
    // A file gets an empty element, which is how WebDAV marks a resource that is no collection.
    return resource.collection ? NewDavNestedProperty(local, "collection") : NewDavProperty(local);
}

std::unique_ptr<CXMLElement> LockToken(const char* local, const CDavResource& resource)
{
    auto element = NewDavProperty(local);
    // Without a lock the element stays empty rather than absent. release() passes ownership of the
    // child on to the element.
    if (resource.lock)
        element->AddChild(NewDavProperty("href", resource.lock->token.data).release());
    return element;
}

std::unique_ptr<CXMLElement> LockDiscovery(const char* local, const CDavResource& resource)
{
    auto element = NewDavProperty(local);
    if (resource.lock)
        element->AddChild(resource.lock->NewActiveLock(resource.now).release());
    return element;
}

std::unique_ptr<CXMLElement> FileType(const char* local, const CDavResource& resource)
{
    // The last dot decides, so a.tar.gz is looked up as gz. No dot or no known type gives null,
    // which AddProperty reports as false.
    const size_t dot = resource.name.rfind('.');
    const char* type = dot == std::string::npos ? nullptr : FindMimeTypeForExtension(resource.name.c_str() + dot + 1);
    return type ? NewDavProperty(local, type) : nullptr;
}

const PropertyRow kFileProperties[] = {
    {"displayname", true, DisplayName},   {"name", true, Empty},
    {"parentname", true, Empty},          {"href", true, Href},
    {"getcontentlength", true, Length},   {"creationdate", true, Modified},
    {"ishidden", true, False},            {"getlastmodified", true, Modified},
    {"resourcetype", true, ResourceType}, {"locktoken", true, LockToken},
    {"lockdiscovery", true, LockDiscovery}, {"getcontenttype", true, FileType},
};

// The rows marked false are answered only when a request names them. A locktoken row exists for
// files alone, so asking a collection for it finds nothing.
const PropertyRow kCollectionProperties[] = {
    {"getcontentlength", true, Length}, {"creationdate", true, Modified},
    {"displayname", true, DisplayName}, {"getlastmodified", true, Modified},
    {"resourcetype", true, ResourceType}, {"supportedlock", true, Empty},
    {"ishidden", true, False},          {"iscollection", true, True},
    {"getcontenttype", true, Empty},    {"lockdiscovery", true, LockDiscovery},
    {"name", false, Empty},             {"href", false, Href},
    {"parentname", false, Empty},
};

template <size_t N>
const PropertyRow* FindRow(const PropertyRow (&table)[N], const char* local)
{
    for (const PropertyRow& row : table) {
        if (strcasecmp(row.name, local) == 0)
            return &row;
    }
    return nullptr;
}

}  // namespace

void CDavResource::AddAllProperties(CDavPropStat& group) const
{
    auto addAll = [&](const auto& table) {
        for (const PropertyRow& row : table) {
            if (row.inAll)
                group.Add(row.build(row.name, *this));
        }
    };
    if (collection)
        addAll(kCollectionProperties);
    else
        addAll(kFileProperties);
}

bool CDavResource::AddProperty(const char* local, CDavPropStat& group) const
{
    const PropertyRow* row = collection ? FindRow(kCollectionProperties, local) : FindRow(kFileProperties, local);
    if (!row)
        return false;
    // The table's spelling replaces the caller's, so a request for GetContentLength is answered as
    // getcontentlength.
    auto element = row->build(row->name, *this);
    if (!element)
        return false;
    group.Add(std::move(element));
    return true;
}
