// A page template file rendered by the code that knows its tokens: the file
// is parsed by CTemplate (includes resolved, "my" copy first when asked) and
// read again whenever it changed; rendering hands each token's text to the
// caller.
#pragma once

#include "core/service/template.h"
#include "foundation/text/binstr.h"

#include <functional>
#include <string>

class CPageTemplate {
public:
    // Writes the expansion of a token (its text between "<?" and "?>").
    using Expand = std::function<void(const std::string& token, CStr& out)>;

    // path is the file, relative to the working folder or absolute; with
    // custom its "my" copy (mywebui/ for webui/) is read first.
    explicit CPageTemplate(std::string path, bool custom = false);

    const std::string& Path() const { return path; }
    // Reads the file, or again when it changed; false when it cannot be
    // read (the file is missing or empty).
    bool Load();
    // Load, then appends the literals to out with each token expanded in its
    // place (the blank tokens that close a file and stand for a failed
    // include are not handed on). false (out untouched) when the file cannot
    // be read.
    bool Render(CStr& out, const Expand& expand);
    // Appends the literals of page (already loaded) to out with each token
    // expanded in its place, the blank tokens skipped as Render does.
    static void RenderParsed(CTemplate& page, CStr& out, const Expand& expand);
    // The parsed template.
    CTemplate& Template() { return page; }

private:
    std::string path;
    CTemplate page;
};
