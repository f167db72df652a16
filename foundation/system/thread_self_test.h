// The "-testthreads" self-test of threads and locks.
#pragma once

// Checks lock re-entrance, an unstarted thread, and a worker and the calling
// thread taking turns on one lock for the given number of rounds (25 ms
// apart). 0 when every check held, -1 otherwise.
int TestThreadClass(int rounds = 1000);
