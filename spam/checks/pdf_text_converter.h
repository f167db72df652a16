// The text of a PDF attachment, made by an outside converter program
// (pdftotext) run with limits on its time and memory, over temporary files
// of its own for each document.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>

struct SpamAttachmentSettings;

// What the converter is and what it may use.
struct PdfConverterSettings {
    std::string program;            // the converter's path; empty: none
    int32_t seconds = 30;           // wall-clock time for one document
    int32_t cpuSeconds = 10;        // processor time for one document
    int64_t memoryBytes = 512 * 1048576LL;
    int64_t textBytes = 16 * 1048576LL;  // the most text taken
    std::string tempFolder;         // for the documents; empty: the system's

    // The converter settings of the spam blocker's attachment settings.
    static PdfConverterSettings From(const SpamAttachmentSettings& settings);
};

// Whether the converter is set and its program is an executable file.
bool PdfConverterAvailable(const PdfConverterSettings& settings);

// Runs the converter on the PDF bytes: they go to a new temporary file, the
// program is started with "-q", "-enc", "Latin1", that file's name and a
// second new file's name (no shell), and is stopped when it outlives its
// time. With exit code 0 and some text written, bytes become the text (at
// most textBytes of it) and the result is true; otherwise bytes stay and
// the result is false. Both temporary files are removed. Safe on several
// threads at once.
bool PdfToText(const PdfConverterSettings& settings, CStr& bytes);
