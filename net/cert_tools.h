// The certificate tools of the command line: -createcert makes a test
// certificate for this installation, -requestcert builds and signs a
// certificate request. Both report their progress on the console.
#pragma once

// A self-signed certificate "CN=Test Certificate,O=<organisation>,DC=<own
// host>" with the settings of the servers' own certificate. 0 or -1.
int RunCreateCertTool();

// Builds and signs a certificate request for "CN=This certificate user"
// with a new RSA key; the request is not kept. 0 or -1.
int RunRequestCertTool();
