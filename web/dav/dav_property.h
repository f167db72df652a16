// The elements of WebDAV properties: named "a:" + the property's local
// name ("a" bound to "DAV:" by the answer), some typed by the attribute
// "b:dt" of the data-type namespace. Texts are kept as they are and
// escaped when the element is written.
#pragma once

#include "core/xml/xml_element.h"

#include <cstdint>
#include <memory>

// The prefix of the property elements and the one the data-type namespace
// is bound to.
inline constexpr const char kDavPropertyPrefix[] = "a:";
inline constexpr const char kDavTypePrefix[] = "b";
inline constexpr const char kDavTypeNamespace[] = "urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/";

// An element "a:" + local holding text (UTF-8; none for null or "").
std::unique_ptr<CXMLElement> NewDavProperty(const char* local, const char* text = nullptr);
// A property typed "boolean" holding 0 or 1.
std::unique_ptr<CXMLElement> NewDavBoolProperty(const char* local, bool value);
// A property typed "int" holding value in decimal.
std::unique_ptr<CXMLElement> NewDavIntProperty(const char* local, int64_t value);
// A property typed "dateTime.rfc1123" holding the UTC time as
// "Day, D Mon YYYY hh:mm:ss GMT"; empty for a time that is not positive.
std::unique_ptr<CXMLElement> NewDavDateProperty(const char* local, int64_t utc);
// A property holding one empty element "a:" + inner.
std::unique_ptr<CXMLElement> NewDavNestedProperty(const char* local, const char* inner);
// The name of element after its prefix.
const char* DavLocalName(const CXMLElement* element);
