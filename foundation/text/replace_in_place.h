// In-place replacement shared by both string types, for a replacement no longer
// than the pattern.
#pragma once

#include <cstddef>
#include <cstring>

struct InPlaceReplaceResult {
    int count;
    char* end;  // new end of the text
};

// Replaces every occurrence next() finds, left to right; the write position never
// passes the read position. Every search resumes behind the replaced occurrence,
// so a replacement never takes part in a later match. When the text shrank, the
// tail is moved up and zero-terminated at the new end.
template <class FindNext>
InPlaceReplaceResult ReplaceInPlace(char* data, char* end, FindNext next, size_t patternLength,
                                    const char* replacement, size_t replacementLength)
{
    int count = 0;
    char* read = data;
    char* write = data;
    for (char* hit = next(read); hit; hit = next(read)) {
        std::memmove(write, read, hit - read);
        write += hit - read;
        std::memmove(write, replacement, replacementLength);
        write += replacementLength;
        read = hit + patternLength;
        count++;
    }
    if (count == 0 || read == write)
        return {count, end};
    std::memmove(write, read, end - read);
    write += end - read;
    *write = 0;
    return {count, write};
}
