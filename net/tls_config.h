// The process's TLS settings from the configuration.
#pragma once

class CConfig;
class CXMLElement;

// Reads the TLS keys of the service section and makes them the settings of
// sessions started from now on. Values outside what the keys allow read as
// their defaults.
void ConfigureTLS(const CConfig& config, CXMLElement* descriptorRoot);
