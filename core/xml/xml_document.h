// A parsed XML text: expat reads the text in one call and the handlers build
// a tree of CXMLElement below root.
//
// An element named "xmlinclude" can stand for elements taken from another
// file; that is honoured only when allowIncludes is set (the configuration
// descriptor loader sets it) and only for files inside the base folder (the
// working folder when no base folder is set). Every other document keeps
// "xmlinclude" as an ordinary element and reads no file.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <vector>

class CXMLElement;

// Values of CXMLDocument::encoding: the encoding expat is told to assume.
enum XMLEncoding : int {
    kXMLEncodingDetect = 0,   // byte-order mark and XML declaration decide
    kXMLEncodingUtf8 = 2,
    kXMLEncodingUtf16 = 3,
    kXMLEncodingLatin1 = 4,
};

// Results of CXMLDocument::Parse.
enum : int32_t {
    kXMLParsed = 0,
    kXMLParseError = -2,
    kXMLNoText = -3,
};

// The deepest nesting of elements a document may hold; deeper texts are
// refused as a parse error rather than risk the stack of the tree walks.
inline constexpr int32_t kXMLMaxDepth = 1000;
// How deeply included files may include further files; deeper (or circular)
// includes stay ordinary "xmlinclude" elements.
inline constexpr int32_t kXMLMaxIncludeDepth = 8;

class CXMLDocument {
public:
    CXMLElement* root = nullptr;       // owned
    int insideCdata = 0;               // 1 between the start and end of a CDATA section
    CXMLElement* current = nullptr;    // innermost open element while parsing
    CStr baseFolder;                   // folder of "xmlinclude" files; empty: the working folder
    int encoding = kXMLEncodingDetect; // an XMLEncoding; other values detect
    int allowIncludes = 0;             // 1: "xmlinclude" reads files
    int textMode = 0;                  // given to new elements: 1 keeps UTF-8 text
    int markCdata = 0;                 // 1: elements remember CDATA content
    int keepEmptyAttributes = 0;       // 1: attributes with empty values are kept

    explicit CXMLDocument(int textMode = 0, int markCdata = 0);
    CXMLDocument(const CXMLDocument&) = delete;
    CXMLDocument& operator=(const CXMLDocument&) = delete;
    virtual ~CXMLDocument();

    // Replaces the tree with the parsed text. kXMLParsed; kXMLNoText for a null
    // or empty text (the tree is kept); kXMLParseError with the message in
    // *error when given (the elements read before the error stay).
    int32_t Parse(int32_t length, const char* text, CStr* error);

    // Parser callbacks (xml_parse.cpp, xml_include.cpp).
    void StartElement(const char* name, const char** attributes);
    void EndElement();
    void CharacterData(const char* text, int length);
    void StartCdata();
    void EndCdata();

private:
    void AddElement(CXMLElement* element);
    void AddAttributes(CXMLElement* element, const char** attributes) const;
    void StartInclude(const char** attributes);
    CXMLElement* LoadInclude(const char** attributes) const;
    void AddFlattened(CXMLElement* included);
    void DeleteTree();
    void FlushText();

    int32_t depth = 0;                 // open elements, "xmlinclude" tags included
    bool tooDeep = false;
    CStr pendingText;                  // raw text of the current run (text mode 0)
    std::vector<int32_t> endsToSkip;   // depths of end tags that leave current alone
    int32_t includeDepth = 0;          // how many includes this document lies within
    void* parser = nullptr;            // the expat parser while Parse runs
};
