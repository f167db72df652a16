// libopendkim's interface for the C++ sources that call it: its header
// names C's boolean type, which C++ calls bool.
#pragma once

#define _Bool bool
#include <opendkim/dkim.h>
#undef _Bool
