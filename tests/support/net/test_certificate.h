// Throwaway self-signed certificates for the TLS tests, made with the openssl
// command.
#pragma once

#include "tests/support/temp_folder.h"
#include "net/cert_store.h"
#include "net/tls_credentials.h"
#include "tests/support/run_tool.h"

#include <filesystem>
#include <string>

// An EC P-256 certificate for localhost and 127.0.0.1, valid for two days,
// stored in folder's certs/ (folder ends with '/') as <name>.pem with its
// key in <name>.key.
inline ToolResult MakeTestCertificateIn(const std::string& folder, const std::string& name)
{
    std::filesystem::create_directories(folder + "certs");
    return RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                    folder + "certs/" + name + ".key", "-out", folder + "certs/" + name + ".pem"});
}

inline ToolResult MakeTestCertificate(const TempFolder& folder, const std::string& name)
{
    return MakeTestCertificateIn(folder.Path(), name);
}

// Server credentials of a fresh test certificate; 0, or the failing result.
inline int LoadTestCredentials(CSchannelCredentials& credentials, const TempFolder& folder,
                               const std::string& name)
{
    if (MakeTestCertificate(folder, name).exitCode != 0)
        return -1;
    SetCertificateFolder(folder.Path("certs/").c_str());
    int rc = credentials.Load(name.c_str(), nullptr, nullptr);
    SetCertificateFolder(nullptr);
    return rc;
}
