// Where the build put what the tests run and read: the source folder, the
// programs and the packed descriptors. The paths are compiled into one
// generated source of the test support library, never into the compile
// commands of the tests themselves, so that every checkout compiles the
// tests alike and a compiler cache serves a second checkout.
#pragma once

#include <string>

// The root of the checkout being tested.
const char* SourceFolder();

// The build folder the tests belong to.
const char* BuildFolder();

// SourceFolder() followed by relative, which starts with '/'.
std::string SourcePath(const char* relative);

// The built programs.
const char* QuarnProgram();
const char* OstrelProgram();
const char* PstExtractProgram();
// The small service the service-host tests start as a child process.
const char* ServiceChildProgram();

// The packed configuration descriptors beside the programs.
const char* QuarnDescriptorFile();
const char* OstrelDescriptorFile();

// The generated multibyte code tables.
const char* CodeTablesFolder();
