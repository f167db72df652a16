// The TNEF reader library's interface, for the sources that call it. Its
// header declares C functions without a C++ guard and defines the type names
// BYTE, WORD, DWORD, ULONG and DDWORD as macros: the include is wrapped here
// and those names are undefined again, so they leak into no other code. The
// library exports a DecompressRTF of its own; ours lives in namespace rtf.
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {
#include <ytnef.h>
}

#undef BYTE
#undef WORD
#undef DWORD
#undef ULONG
#undef DDWORD
