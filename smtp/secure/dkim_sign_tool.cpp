/*
 * Signs one message file with a stored DKIM key and prints the outcome. The passphrase comes from
 * the service's own configuration and opens the private key, and the message is brought to CR LF
 * line ends before it is signed. Each failure after that or before goes through one helper, which
 * writes a line to standard error and yields exit code 1. Standard output is written only once
 * signing has succeeded.
 */
#include "smtp/secure/dkim_sign_tool.h"

#include "core/config/config.h"
#include "host/command_args.h"
#include "mailcore/app/mail_server_app.h"
#include "smtp/secure/dkim_key_files.h"
#include "smtp/secure/dkim_message_signer.h"
#include "smtp/secure/secure_component.h"
#include "smtp/secure/secret_wipe.h"
#include "smtp/secure/secure_result.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The configured passphrase of the key files; empty without a configuration.
std::string ConfiguredPassphrase(CMailServerApp& app)
{
    const std::string configFile = std::string(app.GetServiceName()) + ".cfg";
    // The configuration is loaded only after the descriptor was read; LoadConfigFile reports
    // success as 0.
    if (!app.ReadDescriptor(app.GetServiceName()) || app.LoadConfigFile(configFile.c_str()) != 0)
        return {};
    return CSecureComponent::ReadPassphrase(*app.GetConfig(), app.GetDescriptorRoot());
}

// format must hold exactly one %s, as subject is the only argument passed for it.
int Fail(const char* format, const std::string& subject)
{
    fprintf(stderr, format, subject.c_str());
    fputc('\n', stderr);
    return 1;
}

}  // namespace

int RunDKIMSignTool(CMailServerApp& app, const CSZList* arguments)
{
    const char* file = ArgumentAt(arguments, 2);
    const char* domain = ArgumentAt(arguments, 3);
    const char* selector = ArgumentAt(arguments, 4);
    if (!file || !domain || !selector)
        return Fail("Usage: %s <message file> <domain> <selector>", ArgumentAt(arguments, 1));

    std::string passphrase = ConfiguredPassphrase(app);
    const CDKIMKeyFiles files(CSecureComponent::KeyFolder("./"), passphrase);
    WipeSecret(passphrase);
    std::string privateKey;
    switch (files.ReadPrivateKey(domain, selector, privateKey)) {
    case kSecureOk:
        break;
    case kSecureBadName:
        return Fail("Not a domain and selector of a key: %s", std::string(domain) + " " + selector);
    case kSecureFileFailed:
        return Fail("No private key in %s", files.PrivateKeyPath(domain, selector));
    default:
        return Fail("The private key in %s cannot be read with the configured passphrase",
                    files.PrivateKeyPath(domain, selector));
    }

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        WipeSecret(privateKey);
        return Fail("Cannot read the message %s", file);
    }
    // The signature covers exact bytes, so the text that is signed must be the very text printed
    // below; printing the file's own LF line ends would break verification.
    const std::string message =
        WithCRLFLineEnds(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    std::string field;
    std::string error;
    const int32_t signedResult = SignDKIM(message, privateKey, domain, selector, field, error);
    // Wiped before the result is looked at, so that success and failure share this one step.
    WipeSecret(privateKey);
    if (signedResult != kSecureOk)
        return Fail("%s", error);
    fwrite(field.data(), 1, field.size(), stdout);
    fputs("\r\n", stdout);
    fwrite(message.data(), 1, message.size(), stdout);
    fflush(stdout);
    return 0;
}
