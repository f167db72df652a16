// The honeypot hive's command-line tools: the text dumps of a hive's bees,
// and thinning a hive out to the bees seen often in spam and never as good.
#pragma once

#include <ctime>

// The thinning tool's threshold for the global hive.
constexpr int kGlobalBeeThreshold = 4;

// Loads the hive kept in folder and writes the text dump beside each bee
// file; 0.
int ListHoneypotBees(const char* folder);
// Rewrites the bee files of the hive kept in folder with only the bees
// never seen as good and seen in spam more than threshold times, dated now,
// then writes the text dumps of what is left; 0 when a file was written,
// else -2.
int ThinHoneypotBees(const char* folder, int threshold, time_t now);
