// Certificates for the tests, made and examined with the openssl command.
#pragma once

#include "tests/support/temp_folder.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Makes a self-signed certificate for commonName (PEM, file certificate
// below folder) and its key (file key), with the given extension (an -addext
// text; none when empty).
inline void MakeCertificatePair(const TempFolder& folder, const std::string& certificate,
                                const std::string& key, const std::string& commonName,
                                const std::string& extension = "")
{
    for (const std::string& file : {certificate, key})
        std::filesystem::create_directories(std::filesystem::path(folder.Path(file)).parent_path());
    std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
                                     "/CN=" + commonName, "-keyout", folder.Path(key),
                                     "-out", folder.Path(certificate)};
    if (!extension.empty()) {
        args.push_back("-addext");
        args.push_back(extension);
    }
    ToolResult made = RunTool(args);
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

// "<name>.pem" and "<name>.key" below folder.
inline void MakeCertificate(const TempFolder& folder, const std::string& name,
                            const std::string& commonName, const std::string& extension = "")
{
    MakeCertificatePair(folder, name + ".pem", name + ".key", commonName, extension);
}
