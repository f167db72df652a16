// curl against an administration server: a free port for it (from the
// loopback helpers), curl's answer, and the RSA string form of a password
// for the HTTP/1.0 login (from the core helpers).
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/curl_get.h"
#include "tests/support/core/rsa_string_form.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
