// Build step: writes a commented example configuration with the settings a
// first run needs, taken from the descriptor sources: for each key its
// section, its description and its default (or the value given after "="
// for a first run on this machine), commented out.
//
//     example_config <output.cfg> <key>[=<value>][,<key>[=<value>]...] <source.xml>...
#include "foundation/text/binstr.h"
#include "foundation/files/file_replace.h"
#include "core/config/config_param.h"
#include "core/config/descriptor_source.h"
#include "core/xml/xml_document.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// The text as comment lines of at most about 76 characters, cut at blanks.
void AppendComment(std::string& out, const char* text)
{
    // A null description reads as empty and adds no lines. Extraction by words also turns line
    // breaks and runs of blanks in the XML text into single blanks.
    std::istringstream words(text ? text : "");
    std::string line;
    for (std::string word; words >> word;) {
        // The limit of 74 leaves room for the leading "# ". A line of 70 with a word of 4 would
        // make 75, so the line is written out first. A single word longer than 74 is not cut but
        // gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > 74) {
            out += "# " + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        out += "# " + line + "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <output.cfg> <key>[=<value>][,...] <source.xml>...\n", argv[0]);
        return 2;
    }
    CStr text;
    CStr error;
    CXMLDocument document;
    // The sources start at argv[3]. Parsing runs only if the joining succeeded, and both report
    // through the same error string.
    if (AssembleDescriptor(argc - 3, argv + 3, text, &error) != 0 ||
        document.Parse(text.length, text.data, &error) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.data ? error.data : "the descriptor does not parse");
        return 1;
    }
    std::string out =
        "# An example configuration: the settings a first run needs, each with its\n"
        "# default or, where a first run on this machine needs another value (SMTP\n"
        "# on 127.0.0.1:2525 for local.test, archiving on, the spam blocker's\n"
        "# starting settings), with that value,\n"
        "# commented out. Written by the build from the configuration\n"
        "# descriptor. Copy it to quarn.cfg in the working folder, take out the\n"
        "# \";\" of a setting you change, and keep the file readable by the service's\n"
        "# user alone once it holds the password.\n";
    std::string section;
    std::istringstream keys(argv[2]);
    // Items are cut at every comma, so a value given here cannot contain one.
    for (std::string item; std::getline(keys, item, ',');) {
        const size_t equals = item.find('=');
        // Without "=", equals is npos and substr takes the whole item. Only the first "="
        // separates: "a=b=c" gives key "a" and value "b=c".
        const std::string key = item.substr(0, equals);
        CConfigParam param(document.root, key.c_str(), nullptr, 0);
        const char* name = param.GetAttribute("name", 0);
        if (!param.Resolved() || !name) {
            std::fprintf(stderr, "%s: the descriptor does not define %s\n", argv[0], key.c_str());
            return 1;
        }
        // Only the section just before is compared, so keys of one section should stand next to
        // each other in the argument; otherwise its header is written again.
        if (section != param.StoredSectionName()) {
            section = param.StoredSectionName();
            out += "\n[" + section + "]\n";
        }
        AppendComment(out, param.GetChildText("description", 0));
        const char* fallback = param.GetChildText("default", 0);
        // "key=" gives an empty value on purpose of the argument, not the default; the default
        // applies only when there is no "=".
        const std::string value = equals != std::string::npos ? item.substr(equals + 1) : (fallback ? fallback : "");
        out += std::string(";") + name + "=" + value + "\n";
    }
    // The output is written once, after all keys have resolved, so an unknown key leaves an
    // existing file untouched.
    if (WriteFileReplace(argv[1], static_cast<int32_t>(out.size()), out.data()) <= 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
