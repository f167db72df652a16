#include "smtp/dkim_context.h"

#include "smtp/dkim_library.h"
#include "smtp/opendkim_api.h"

CDKIMContext::CDKIMContext(CDKIMLibrary& library) : handle(library.NewContext(keys)) {}

CDKIMContext::~CDKIMContext()
{
    // Runs before the member keys is destroyed, so the library's context never outlives the key
    // set it refers to.
    if (handle)
        dkim_free(handle);
}
