// Telling in which of the 20 known languages the text of a message or a
// plain text document is written.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/proper_name_set.h"
#include "mailcore/rules/fingerprint_ranker.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CStoredDocument;

// One known language: the code of the router's per-language keys, the
// category name the fingerprint configuration gives it, and the name a
// message's "lang" meta value holds.
struct CLanguage {
    std::string code;
    std::string fingerprintName;
    std::string displayName;
};

// The fingerprint configuration the server reads, relative to its working folder.
inline constexpr const char* kLanguageConfigPath = "data/language/textcat.cfg";

class CLanguageIdentifier {
public:
    // No fingerprints and no languages until Load; the name words filled;
    // a threshold of 2 percent.
    CLanguageIdentifier();

    // Reads the fingerprint configuration; on success the 20 languages are
    // listed. kLanguageOk, or kLanguageLoadFailed with the list left empty.
    int Load(const char* configPath = kLanguageConfigPath);

    // The language of an e-mail's body text (its plain and HTML parts, the
    // first 65535 bytes) or of a plain text document's text. Another kind
    // of document, or no text, gives kLanguageNoText; otherwise as
    // ClassifyText.
    int Classify(CStoredDocument& document, int32_t* index, double* score) const;
    // The language of the text: kLanguageOk with *index the language (-1
    // when none was recognised, the text too short or too mixed), and
    // *score 1.0 when one was; kLanguageNoText for an empty text;
    // kLanguageNoAnswer when the ranking gave no answer (nothing loaded).
    int ClassifyText(const char* text, int32_t length, int32_t* index, double* score) const;

    // The text as it is ranked: trimmed; bytes that are no part of a UTF-8
    // sequence taken as Latin-1 and written in UTF-8; cut where a quoted earlier message
    // begins more than 56 bytes in; runs of white space, punctuation and
    // digits turned into one blank each; small letters; at most 4096 bytes,
    // a longer text cut back to its last blank or full stop; personal names
    // blanked and blanks squeezed again.
    void PrepareText(CStr& text) const;
    // The language an answer of the ranking names: "UNKNOWN" and "SHORT"
    // give kLanguageNotFound; otherwise the candidates in brackets are taken best first,
    // and the first candidate that holds a language's fingerprint name
    // (without case; languages tried in table order) gives that language.
    int32_t IndexOfAnswer(const char* answer) const;

    int32_t LanguageCount() const { return static_cast<int32_t>(languages_.size()); }
    // The language at index, or null.
    const CLanguage* Language(int32_t index) const;

private:
    CFingerprintRanker ranker_;
    std::vector<CLanguage> languages_;
    CProperNameSet nameWords_;
};
