// A page template file: literal text with tokens written "<?TOKEN?>" (a
// token's options follow its name in "[...]", see CTemplate::ParseOptions).
// The file is read on first use and again whenever its modification time
// changes; rendering hands each token's text to the caller.
#pragma once

#include "foundation/text/binstr.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

class CPageTemplate {
public:
    // Writes the expansion of a token (its text between "<?" and "?>").
    using Expand = std::function<void(const std::string& token, CStr& out)>;

    explicit CPageTemplate(std::string path);

    const std::string& Path() const { return path; }
    // Reads the file again when it changed; false when it cannot be read.
    bool Load();
    // Load, then appends the literals to out with each token expanded in
    // its place. false (out untouched) when the file cannot be read.
    bool Render(CStr& out, const Expand& expand);

private:
    std::string path;
    time_t loadedModified = 0;
    bool loaded = false;
    std::vector<std::string> literals;  // literal i comes before token i
    std::vector<std::string> tokens;
};
