// Free names beside an existing file or folder: "report(2).txt" becomes
// "report(0).txt", "report(1).txt" ... (or "report_0.txt" with underscore),
// the first one that is not taken.
#pragma once

class CBinStr;
class CSZBuf;

// When path names an existing file: the trailing digits and parentheses of
// the name are dropped (never the whole name) and "(N)" or "_N" is put
// between it and the extension (at most seven characters after the last
// point; a '#' and what follows it are dropped); path becomes the first such
// name that does not exist. False only when no free name was found.
bool MakeUniqueFileName(CBinStr& path, int underscore);
bool MakeUniqueFileName(CSZBuf& path, int underscore);
// The same for a folder (no extension; a trailing separator stays), taking a
// name as free when it cannot be read.
bool MakeUniqueDirName(CBinStr& path, int underscore);
bool MakeUniqueDirName(CSZBuf& path, int underscore);
