// A string list built from literals, for the tests.
#pragma once

#include "foundation/containers/sz_list.h"

#include <initializer_list>

// A new list holding copies of texts; the caller owns it.
inline CSZList* NewSZList(std::initializer_list<const char*> texts)
{
    CSZList* list = new CSZList(4);
    for (const char* text : texts)
        list->AddCopy(text);
    return list;
}
