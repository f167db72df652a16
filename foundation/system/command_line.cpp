/*
 * Scans the text once, building each argument in a string before the list copies it.
 */
#include "foundation/system/command_line.h"

#include "foundation/containers/sz_list_base.h"

#include <string>

int32_t SplitCommandLine(const char* text, CSZListBase* list)
{
    if (!text || !list)
        return 0;
    int32_t added = 0;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            return added;
        std::string argument;
        bool quoted = false;
        // Blanks end an argument only outside quotes, so an unclosed quote runs to the end of the
        // text.
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t backslashes = 0;
                while (*p == '\\') {
                    backslashes++;
                    p++;
                }
                if (*p == '"') {
                    argument.append(backslashes / 2, '\\');
                    // Three backslashes give one backslash and a literal quote; after two, the
                    // quote stays unread and toggles quoted on the next pass.
                    if (backslashes % 2) {
                        argument += '"';
                        p++;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (*p == '"')
                quoted = !quoted;
            else
                argument += *p;
            p++;
        }
        // An argument the list refuses is not counted, and splitting goes on.
        if (list->AddCopy(argument.c_str()) >= 0)
            added++;
    }
}
