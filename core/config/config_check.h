// Checking a whole configuration text before it replaces the running
// configuration (an administrator's SETCONFIG): a text that would leave the
// service unreachable or with settings nobody meant is refused as a whole.
// Every line must be a section header, a key=value line, a comment ("//",
// "#" or ";" first) or empty; every value of a key the descriptor types as
// "int" must be a whole number that fits 32 bits (and lies within the
// parameter's "min" and "max" where it names them), and of a "choice" one of
// its words. Keys the descriptor does not name are taken as they are.
#pragma once

class CStr;
class CXMLElement;

enum : int {
    kConfigCheckOk = 0,
    kConfigCheckNoSection = -1,  // no "[section]" at all: every setting would fall back to its default
    kConfigCheckBadLine = -2,    // a line that is neither a section, a key nor a comment
    kConfigCheckBadValue = -3,   // a value outside its type's range
};

// Checks text against the descriptor rooted at root (null: the lines
// only). kConfigCheckOk, or a failure with problem saying which line or
// value and why.
int CheckConfigText(const char* text, CXMLElement* root, CStr& problem);
