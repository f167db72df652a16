// The maintenance tools of the command line, each a plain function so that
// the options stay thin. Results: 0 on success, a negative value on failure
// (the option then ends the process with a non-zero exit code).
#pragma once

#include <cstdint>
#include <string>

class CHTTPClient;
class CLog;

// "-compressfile": compresses the file (kind 1) unless it already is
// compressed; checksumOption "-checksum" appends "CRC0x%04x" with the
// CRC-16 of the compressed text, "-crc" "CRC1x%04x" with its CRC-32; then
// writes it back in one replacement.
int CompressFileTool(const char* path, const char* checksumOption);
// "-decompressfile": expands the compressed file in place.
int DecompressFileTool(const char* path);
// "-appendtocompressed": expands the file, appends line and CR LF,
// compresses it again and writes it back.
int AppendToCompressedTool(const char* path, const char* line);
// "-du": "Disk Usage: <total> <used> <available> <available as a
// floating-point number>\n" in KB for the volume of folder.
int DiskUsageText(const char* folder, std::string& out);
// "-resizeimages": a thumbnail of at most size x size (0 or less: 16) of
// every file of source in target, under the same name with ".gif" written
// as ".png". Files that are no images are skipped; kServiceFailed when source cannot be
// listed or target made.
int ResizeImagesTool(const char* source, const char* target, int32_t size, CLog* log);

// "-mxlookup": the MX hosts of domain with their addresses, one "\t" line
// each after the domain line and a closing empty line ("No results\n" when
// there are none). kServiceOk when hosts were found, kServiceFailed otherwise.
int MXLookupText(const char* domain, std::string& out);

// "-testproxy": the settings of one test, from the option's arguments.
struct ProxyTestSettings {
    const char* url = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    const char* host = nullptr;
    const char* port = nullptr;
    const char* type = nullptr;
    bool testHeaders = false;
};
// The page tested when no "-url" is given.
extern const char kDefaultProxyTestURL[];
// How one test request goes out; tests replace it. The status, or a
// negative result of the client.
using ProxyRequestFunction = int (*)(CHTTPClient& client, std::string& body);
// Logs the settings line, then tests each proxy type (only the one named by
// type, when it names one) in each header variant, one line each. 0 when
// every request succeeded, else kServiceFailed.
int TestProxyTool(const ProxyTestSettings& settings, CLog* log, ProxyRequestFunction request = nullptr);
