// Small services over the operating system shared by the application, the
// tools and several components.
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdint>

class CSZBuf;

// A new heap copy (the caller frees it) of the environment variable
// TARNWICK_BASE when it is set and not empty, else of "H:\projects". The
// text is returned as given; its '\' separators are converted where it
// reaches the file system.
char* GetBaseDir();

// Whether a 32-bit process runs on a 64-bit system: never the case here.
// Sets *flag to 0 and returns 0.
int IsWow64(int* flag);

// The calling thread's last system error (errno). 0 leaves out unchanged and
// returns 0; otherwise out, when given, receives the system's text for it
// and the code is returned.
int GetLastErrorText(CSZBuf* out);

// Restricts every thread of the process to processors. count 1: the first
// processor from bit first upwards that the process may use (looking no
// further than bit 16); any other count (above 3 counts as 4): the first
// count processors from bit 0 that the process may use, bits from 16 on taken
// without the test; 0 or less selects none, which the system refuses.
// 1 when the system accepted the set, else 0. The first call remembers the
// set the process had before it (see GetStartingProcessors).
int SetProcessorAffinity(int count, int first);

// The processors this process was started with: the set the calling thread
// of the first SetProcessorAffinity had before that call changed it, or,
// while no call was made, the calling thread's present set. Programs this
// process starts run there rather than on a set narrowed by configuration,
// and never wider than a set the process was started under. False (*set
// left as it was) when the system does not tell.
bool GetStartingProcessors(cpu_set_t* set);

// How many processors the calling thread may run on (its set, as a service
// setting, taskset or a container narrows it); the machine's count when the
// system does not tell, and at least 1.
int AllowedProcessorCount();

// n zeroed bytes from the heap; null for 0 or when memory is short.
void* MallocZero(size_t n);
// count * size zeroed bytes; null when either is 0, the product overflows or
// memory is short.
void* CallocZero(size_t count, size_t size);

// The folder-name order of the folder lists: bytes compared after tolower;
// one trailing '/' or '\' on either side is ignored, and a folder sorts
// before its subfolders. The second form takes the addresses of the two text
// pointers (qsort form).
int CompareFolderPaths(const char* a, const char* b);
int CompareFolderPaths(const void* a, const void* b);
