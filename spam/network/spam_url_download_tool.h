// The "-testspamurldownload" tool: the page downloader's self-test, which
// fetches a fixed list of sample links and prints what each fetch gave.
#pragma once

// Fetches the sample links (an empty path, a fragment, site roots and
// query links of several public sites) with a downloader caching in
// "temp/urldownloads/" under the working folder, as the blocker fetches
// them: the first two once, most again and again while pending (the
// downloader's connections served in between), the last four together
// until the last of them is no longer pending. Prints a line "<link>: <fetch
// result>" for each to standard output. 0 when the page of at least one
// link came; else 1, saying so on standard error.
int TestSpamURLDownloader();
