// Null-terminated arrays of malloc'd strings.
#include "foundation/containers/string_array.h"

#include <cstdlib>
#include <cstring>

int AddUniqueSubstring(char*** array, const char* text)
{
    if (!array || !text)
        return 0;
    char** strings = *array;
    size_t count = 0;
    for (; strings && strings[count]; ++count) {
        if (StrFind(strings[count], text))
            return 0;
    }
    char* copy = StrDupCat0(text);
    // One extra slot is for the new string and one for the null. A failed realloc leaves the old
    // array valid, so only the copy has to be freed.
    char** grown =
        copy ? static_cast<char**>(std::realloc(strings, (count + 2) * sizeof(char*))) : nullptr;
    if (!grown) {
        std::free(copy);
        return 0;
    }
    // Survivors close up over the strings that text contains: adding "abc" to "ab", "xyz" leaves
    // "xyz", "abc".
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (StrFind(text, grown[i]))
            std::free(grown[i]);
        else
            grown[kept++] = grown[i];
    }
    grown[kept++] = copy;
    grown[kept] = nullptr;
    *array = grown;
    return 1;
}

char* StrDupCat0(const char* text)
{
    return text ? strdup(text) : nullptr;
}

int StrCatAlloc(char** heapText, const char* text)
{
    if (!heapText)
        return 0;
    size_t oldLength = *heapText ? std::strlen(*heapText) : 0;
    size_t added = text ? std::strlen(text) : 0;
    char* grown = static_cast<char*>(std::realloc(*heapText, oldLength + added + 1));
    if (!grown)
        return 0;
    // The extra byte is the terminator, copied for a null text as well: "ab" plus "cd" allocates 5
    // bytes and copies 3 to offset 2.
    std::memcpy(grown + oldLength, text ? text : "", added + 1);
    *heapText = grown;
    return 1;
}

const char* StrFind(const char* text, const char* pattern)
{
    // strstr finds an empty pattern at the start of text, so AddUniqueSubstring adds an empty text
    // only to an empty array.
    return text && pattern ? std::strstr(text, pattern) : nullptr;
}

void FreeStringArray(char** array)
{
    for (char** string = array; string && *string; ++string)
        std::free(*string);
    std::free(array);
}
