// Reaps the children that the process started and does not wait for: one
// thread polls them while any is left, so none stays a zombie for long.
#pragma once

#include <sys/types.h>

// Hands child over to the reaper thread, started when it is not running.
// False when no thread could be started: the child is then reaped as a
// zombie only when this process ends.
bool ReapInBackground(pid_t child);
