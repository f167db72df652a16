// RTF to plain text: a small table-driven reader that follows groups,
// control words and destinations, keeps the characters of the main text and
// drops skipped destinations (font and colour tables, document information,
// pictures, headers, footers, comments). Formatting is tracked, never output.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <vector>

// Result codes of CRTFReader::Parse.
enum : int {
    kRtfOk = 0,
    kRtfStackUnderflow = 1,  // a '}' without an open group
    kRtfStackOverflow = 2,   // groups nested deeper than kRtfMaxDepth
    kRtfUnmatchedBrace = 3,  // the input ended inside a group
    kRtfInvalidHex = 4,      // a non-hexadecimal digit after \'
    kRtfBadTable = 5,        // a keyword table entry of no known kind
    kRtfInvalidState = 6,
    kRtfEndOfFile = 7,       // the input ended inside a control word
};

// Deepest group nesting read; deeper input stops with kRtfStackOverflow
// (the text so far is kept), so crafted input cannot exhaust memory.
inline constexpr int32_t kRtfMaxDepth = 10000;

class CRTFReader {
public:
    struct CharProps {
        uint8_t bold = 0, underline = 0, italic = 0;
    };
    struct ParaProps {
        int32_t leftIndent = 0, rightIndent = 0, firstIndent = 0, justification = 0;
    };
    struct SectionProps {
        int32_t columns = 0, breakType = 0, pageNumberX = 0, pageNumberY = 0, pageNumberFormat = 0;
    };
    struct DocProps {
        int32_t pageWidth = 0, pageHeight = 0, marginLeft = 0, marginRight = 0, marginTop = 0,
                marginBottom = 0, startPage = 0;
        uint8_t facingPages = 0, landscape = 0;
    };
    enum Destination : int32_t { kNormalDestination = 0, kSkipDestination = 1 };
    enum InternalState : int32_t { kNormalState = 0, kBinaryState = 1, kHexState = 2 };

    CRTFReader() = default;
    virtual ~CRTFReader() = default;

    // Replaces the RTF text in text by its plain text: the characters of the
    // main text as bytes (hexadecimal escapes give the document's code-page
    // bytes). On a parse error the text produced so far is kept. Returns 0;
    // LastResult() tells the parse result.
    int Convert(CStr& text);
    // Parses the input taken over by Convert; a result code above.
    int Parse();
    int LastResult() const { return lastResult_; }

    CharProps chars;
    ParaProps paragraph;
    SectionProps section;
    DocProps document;

private:
    struct Saved {
        CharProps chars;
        ParaProps paragraph;
        SectionProps section;
        DocProps document;
        Destination destination;
        InternalState state;
    };
    int ParseByte(unsigned char c);
    int ParseControl();
    int TranslateKeyword(const char* keyword, int32_t parameter, bool hasParameter);
    int ParseChar(unsigned char c);
    int ApplyProperty(int index, int32_t value);
    int PushState();
    int PopState();

    CStr input_;
    int32_t position_ = 0;
    CStr output_;
    int32_t depth_ = 0;
    bool skipIfUnknown_ = false;
    int32_t binaryBytes_ = 0;
    int32_t lastParameter_ = 0;
    Destination destination_ = kNormalDestination;
    InternalState state_ = kNormalState;
    int hexValue_ = 0;
    int hexDigits_ = 0;
    std::vector<Saved> stack_;
    int lastResult_ = kRtfOk;
};

// Self-test entry: converts the file "testrtf.rtf" of the working folder when
// it exists and is not empty; the text is discarded. Returns the parse result
// (0 when there is no such file).
int TestRTFReader();
