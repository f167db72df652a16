#include "smtp/dkim_context.h"

CDKIMContext::CDKIMContext(CDKIMLibrary& library) : handle(library.NewContext(keys)) {}
