// Header text helpers: unfolding a field value, and skipping the reply and
// forward prefixes ("Re:", "AW:", "Fwd:" ...) at the start of a subject.
#pragma once

#include "foundation/text/binstr.h"

#include <initializer_list>

// Removes every CR LF TAB in place (folds continued with a blank stay) and
// returns the new length.
int32_t UnfoldHeader(CStr& text);

// Advances *subject past reply prefixes (RE, AW, SV, WG, VB, VS, FS, RV, any
// case, each followed by separators: colon, blank, underscore, CR, LF, TAB or
// 0xA0), as many as follow one another, and then past at most one forward
// prefix (FW or FWD with its separators), after which stripping ends. A
// prefix whose third character is no separator ends stripping ("Red" stays).
// True when the pointer moved; false for a null subject.
bool StripSubjectPrefixes(const char** subject);

// out becomes value (a field's text) with blanks, CR, LF, TAB and angle
// brackets skipped at its start and cut at its last '>' (an empty text
// for nothing left); null for a null value. For Message-ID: and
// Return-Path:.
void TrimAngleBrackets(const char* value, CStr& out);

// True when text contains one of patterns, ignoring case; false for a null
// text.
bool HasAnyNoCase(const char* text, std::initializer_list<const char*> patterns);
