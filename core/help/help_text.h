// Small readers of descriptor elements for the help pages.
#pragma once

#include "core/xml/xml_element.h"

#include "foundation/text/string_trim.h"

#include <filesystem>
#include <string>

namespace help {

inline std::string OwnText(const CXMLElement* element)
{
    return element && element->data ? std::string(element->data, element->length) : "";
}

inline std::string Attribute(const CXMLElement* element, const char* name)
{
    const char* value = element ? element->GetAttribute(name) : nullptr;
    return value ? value : "";
}

inline std::string ChildText(CXMLElement* element, const char* name)
{
    const char* text = element ? element->GetChildText(name) : nullptr;
    return text ? text : "";
}

// Its own text, else its "description", else its "hint", trimmed.
inline std::string Description(CXMLElement* element)
{
    for (std::string text : {OwnText(element), ChildText(element, "description"), ChildText(element, "hint")}) {
        text = std::string(TrimmedView(text));
        if (!text.empty())
            return text;
    }
    return "";
}

// A plain file (not a folder) at path.
inline bool IsRegularFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A contents entry of the compiled help: its name, the page it opens (none
// when empty) and the number of its picture (none when 0).
inline void SitemapEntry(std::string& contents, const std::string& name, const std::string& local,
                         int imageNumber = 0)
{
    contents += "<LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + name + "\">";
    if (!local.empty())
        contents += "<param name=\"Local\" value=\"" + local + "\">";
    if (imageNumber)
        contents += "<param name=\"ImageNumber\" value=\"" + std::to_string(imageNumber) + "\">";
    contents += "</OBJECT>\r\n";
}

}  // namespace help
