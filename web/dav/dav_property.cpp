/*
 * Builds the elements that make up property answers, each through NewDavProperty, which puts "a:"
 * before the name; the typed ones then get a data-type attribute. The callers own the result until
 * they release it into a parent.
 */
#include "web/dav/dav_property.h"

#include "net/http_response_header.h"

#include <cstring>
#include <string>

namespace {

// The attribute is named "b:dt", so an enclosing element has to bind "b" for the answer to be
// well-formed with namespaces.
void SetType(CXMLElement& element, const char* type)
{
    element.AddAttribute((std::string(kDavTypePrefix) + ":dt").c_str(), type);
}

}  // namespace

std::unique_ptr<CXMLElement> NewDavProperty(const char* local, const char* text)
{
    auto element = std::make_unique<CXMLElement>((std::string(kDavPropertyPrefix) + local).c_str(), 1, 0);
    if (text && *text)
        element->SetText(text);
    return element;
}

std::unique_ptr<CXMLElement> NewDavBoolProperty(const char* local, bool value)
{
    auto element = NewDavProperty(local, value ? "1" : "0");
    SetType(*element, "boolean");
    return element;
}

std::unique_ptr<CXMLElement> NewDavIntProperty(const char* local, int64_t value)
{
    auto element = NewDavProperty(local, std::to_string(value).c_str());
    SetType(*element, "int");
    return element;
}

std::unique_ptr<CXMLElement> NewDavDateProperty(const char* local, int64_t utc)
{
    CStr text;
    // For zero or a negative time the text stays empty, and the element is still made and typed,
    // only without content.
    if (utc > 0)
        AppendHTTPDate(text, utc);
    auto element = NewDavProperty(local, text.data);
    SetType(*element, "dateTime.rfc1123");
    return element;
}

std::unique_ptr<CXMLElement> NewDavNestedProperty(const char* local, const char* inner)
{
    auto element = NewDavProperty(local);
    element->AddChild(NewDavProperty(inner).release());
    return element;
}

const char* DavLocalName(const CXMLElement* element)
{
    // "a:owner" gives "owner", and a name without a colon comes back whole. The result points into
    // the element's name and must not outlive it.
    const char* colon = strchr(element->name, ':');
    return colon ? colon + 1 : element->name;
}
