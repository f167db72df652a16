// The auxiliary-property plug-in "sasltwk": it hands the SASL library the
// stored password of a user from the user database, so challenge-response
// mechanisms can work. It stores nothing.
#pragma once

#include <sasl/sasl.h>
#include <sasl/saslplug.h>

constexpr const char* kSASLAuxpropName = "sasltwk";

int SASLAuxpropInit(const sasl_utils_t* utils, int maxVersion, int* outVersion, sasl_auxprop_plug_t** plugin,
                    const char* pluginName);
