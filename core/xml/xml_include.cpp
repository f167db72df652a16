// CXMLDocument: "xmlinclude" elements, which stand for elements of another
// file. Attributes: "file" (inside the base folder), "type" (anything but
// "encrypted..." reads the file as plain bytes), "replace" (name=value items
// separated by ",", replaced in the file text first), "node" (the element to
// take, with "/" between levels), "matchatt" (attribute=value the node must
// have) and "flatten" (take the node's children rather than the node).
#include "core/xml/xml_document.h"

#include "foundation/files/file_data.h"
#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_element.h"
#include "core/crypto/xor_cipher.h"
#include "foundation/files/path_names.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

const char* FindRawAttribute(const char** attributes, const char* name)
{
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2)
        if (std::strcmp(attributes[i], name) == 0)
            return attributes[i + 1];
    return nullptr;
}

// The file name below the base folder (the working folder when it is empty);
// false for a name that is absolute or climbs out of the folder.
bool IncludePath(const CStr& baseFolder, const char* file, CStr& path)
{
    path.Set(baseFolder.length, baseFolder.data);
    for (int32_t i = 0; i < path.length; ++i)
        if (path.data[i] == '\\')
            path.data[i] = '/';
    if (path.length > 0 && path.LastChar() != '/')
        path.AppendChar('/');
    const int32_t folderLength = path.length;
    return AppendPathInside(path, static_cast<int32_t>(std::strlen(file)), file, 0) &&
           path.length > folderLength;
}

CStr* ReadIncludeText(const char* path, const char* type)
{
    if (type && std::strncmp(type, "encrypted", 9) != 0)
        return ReadFileData(path, nullptr, nullptr);
    CEncryptedFile file(path, new CXorCipher);
    return file.Read();
}

void ApplyReplacements(CStr& text, const char* replace)
{
    std::string_view items(replace);
    while (!items.empty()) {
        const size_t comma = items.find(',');
        std::string_view item = items.substr(0, comma);
        items.remove_prefix(comma == std::string_view::npos ? items.size() : comma + 1);
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        std::string name(item.substr(0, equals));
        const std::string value(item.substr(equals + 1));
        if (name[0] == '$' && (name.size() == 1 || name.back() != '$'))
            name += '$';
        text.Replace(name.c_str(), value.c_str());
    }
}

// The element "node" names below top, or null.
CXMLElement* FindNode(CXMLElement* top, const char* node, const char* matchatt)
{
    if (const char* slash = std::strchr(node, '/')) {
        const std::string part(node, slash - node);
        CXMLElement* found = top->FindChild(part.c_str(), kXMLFirstChild, kXMLSubtree, std::strcmp);
        return found ? FindNode(found, slash + 1, matchatt) : nullptr;
    }
    if (const char* equals = matchatt ? std::strchr(matchatt, '=') : nullptr) {
        const std::string attribute(matchatt, equals - matchatt);
        return top->FindByAttribute(node, attribute.c_str(), equals + 1, kXMLFirstChild,
                                    kXMLSubtree, std::strcmp);
    }
    return top->FindChild(node, kXMLFirstChild, kXMLSubtree, std::strcmp);
}

}  // namespace

CXMLElement* CXMLDocument::LoadInclude(const char** attributes) const
{
    const char* file = FindRawAttribute(attributes, "file");
    CStr path;
    if (!file || includeDepth >= kXMLMaxIncludeDepth || !IncludePath(baseFolder, file, path))
        return nullptr;
    std::unique_ptr<CStr> text(ReadIncludeText(path.data, FindRawAttribute(attributes, "type")));
    if (!text || text->length <= 0)
        return nullptr;
    if (const char* replace = FindRawAttribute(attributes, "replace"))
        ApplyReplacements(*text, replace);

    CXMLDocument included(0, 0);
    included.allowIncludes = allowIncludes;
    included.baseFolder.Set(baseFolder.length, baseFolder.data);
    included.includeDepth = includeDepth + 1;
    included.Parse(text->length, text->data, nullptr);
    CXMLElement* top = included.root;
    if (!top)
        return nullptr;
    const char* node = FindRawAttribute(attributes, "node");
    CXMLElement* chosen = !node || std::strcmp(top->name, node) == 0
                              ? top
                              : FindNode(top, node, FindRawAttribute(attributes, "matchatt"));
    if (!chosen)
        return nullptr;
    if (chosen->parent) {
        chosen->parent->DetachChild(chosen);
    } else {
        // A top-level element: unlink it from the document's chain of roots.
        CXMLElement** link = &included.root;
        while (*link != chosen)
            link = &(*link)->next;
        *link = chosen->next;
        chosen->next = nullptr;
    }
    return chosen;
}

void CXMLDocument::StartInclude(const char** attributes)
{
    CXMLElement* included = allowIncludes ? LoadInclude(attributes) : nullptr;
    if (!included) {
        included = new CXMLElement("xmlinclude", textMode, 0);
        AddElement(included);
        AddAttributes(included, attributes);
    } else if (FindRawAttribute(attributes, "flatten")) {
        AddFlattened(included);
    } else {
        AddElement(included);
        AddAttributes(included, attributes);
    }
}

// The children of included take its place and the first becomes current, so
// the end tag of "xmlinclude" returns to the element current before it.
void CXMLDocument::AddFlattened(CXMLElement* included)
{
    CXMLElement* first = included->child;
    included->child = nullptr;
    delete included;
    if (!first) {
        endsToSkip.push_back(depth);
        return;
    }
    if (current) {
        for (CXMLElement* e = first; e;) {
            CXMLElement* following = e->next;
            current->AddChild(e);
            e = following;
        }
        current = first;
        return;
    }
    for (CXMLElement* e = first; e; e = e->next)
        e->parent = nullptr;
    AddElement(first);  // the root, its siblings still linked after it
}
