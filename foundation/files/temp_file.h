// Temporary files: "<folder>qj<hex>.tmp", where the hexadecimal value holds
// the calling thread's id in its high 32 bits and a process-wide counter in
// its low 32 bits.
//
// The names are predictable, so a name is never just handed out: the file is
// created exclusively (never through an existing file or link) and a name
// that is taken is skipped for the next one. Another process, or a leftover
// of an earlier run, can therefore never make two users share a file.
#pragma once

#include <cstddef>
#include <string>

class CBinStr;
class CSZBuf;

// Creates a new empty temporary file (permission 0600) in folder, or in the
// system's temporary folder when folder is null, and stores its path in out
// (outSize bytes). The file stays, to reserve the name: write it by opening
// it for writing or replace it (MoveFileReplace); a rename that refuses to
// replace fails on it. Returns out, or null (out holding "") when no file
// could be created or the path does not fit.
char* MakeTempFileName(char* out, size_t outSize, const char* folder);
// The same into a string; false when no file could be created.
bool MakeTempFileNameStr(CBinStr& out, const char* folder);
bool MakeTempFileNameStr(CSZBuf& out, const char* folder);

// Creates a new temporary file as above and returns its open read-write
// descriptor (closed on exec), or -1; path, when given, receives its name.
int CreateTempFile(const char* folder, CBinStr* path);

// The folder part of the names: folder (the system's temporary folder when
// null) with '/' as separator and a trailing '/'.
void TempFolderOf(const char* folder, CBinStr& out);
// The next name in folder, without creating anything; for a rename that
// refuses to replace and steps on to the next name when one is taken.
void NextTempFileName(const char* folder, CBinStr& out);
// The next name alone ("qj<hex>.tmp"), for a file made beneath an open folder.
std::string NextTempLeafName();

// Removes the files of this naming scheme from folder (the system's
// temporary folder when null): what writes cut short left behind. Only for a
// folder no other writer uses at the time. The number removed.
int RemoveTempFiles(const char* folder);
