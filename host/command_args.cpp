/*
 * Searches the argument list from front to back; the searches go through ArgumentAt, whose null
 * past the end both stops their loops and stands for a missing value.
 */
#include "host/command_args.h"

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"

#include <cstring>

const char* ArgumentAt(const CSZList* arguments, int32_t index)
{
    if (!arguments || index < 0 || index >= arguments->count)
        return nullptr;
    return arguments->items[index];
}

const char* ArgumentAfterPrefix(const CSZList* arguments, const char* prefix)
{
    size_t length = strlen(prefix);
    // Argument 1 is not looked at. With prefix "-hostname:", "-hostname:port" gives "port", and a
    // bare "-hostname:" gives "", not null.
    for (int32_t i = 2; const char* argument = ArgumentAt(arguments, i); ++i) {
        if (strncmp(argument, prefix, length) == 0)
            return argument + length;
    }
    return nullptr;
}

const char* ValueAfterOption(const CSZList* arguments, const char* name)
{
    for (int32_t i = 1; const char* argument = ArgumentAt(arguments, i); ++i) {
        if (strcmp(argument, name) == 0)
            return ArgumentAt(arguments, i + 1);
    }
    return nullptr;
}

bool HasOption(const CSZList* arguments, const char* name)
{
    for (int32_t i = 1; const char* argument = ArgumentAt(arguments, i); ++i) {
        if (strcmp(argument, name) == 0)
            return true;
    }
    return false;
}

