/*
 * Checks that ConfigureTLS turns configuration text into TLS settings, and that values it does not
 * accept fall back to the defaults. Configured loads a text, applies it with the shipped
 * descriptor and returns the settings now in force.
 */
#include "net/tls_config.h"
#include "net/tls_settings.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "tests/support/core/shipped_descriptor.h"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

class TLSConfig : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    }
    // ConfigureTLS changes settings that outlive the test, so the defaults are put back.
    void TearDown() override { SetTLSSettings(TLSSettings()); }

    TLSSettings Configured(const char* text)
    {
        CConfig config;
        // An ASSERT macro cannot be used here, since it returns without a value and this function
        // returns one.
        EXPECT_EQ(config.LoadText(text), 0);
        ConfigureTLS(config, descriptor.root);
        return GetTLSSettings();
    }

    CXMLDocument descriptor;
};

TEST_F(TLSConfig, KeysSetTheSettingsAndBadValuesReadAsTheDefaults)
{
    // Sets none of the TLS keys, so this shows the plain defaults.
    TLSSettings fresh = Configured("[Service]\nPort=10000\n");
    EXPECT_EQ(fresh.minimumVersion, TLS1_2_VERSION);
    EXPECT_EQ(fresh.securityLevel, 2);
    EXPECT_EQ(fresh.caFile, "");

    TLSSettings strict =
        Configured("[Service]\nTLSMinVersion=1.3\nTLSSecurityLevel=3\nTLSCAFile=/etc/quarn/ca.pem\n");
    EXPECT_EQ(strict.minimumVersion, TLS1_3_VERSION);
    EXPECT_EQ(strict.securityLevel, 3);
    EXPECT_EQ(strict.caFile, "/etc/quarn/ca.pem");

    // Nothing below TLS 1.2 comes from the file, nor a level OpenSSL lacks.
    TLSSettings weak = Configured("[Service]\nTLSMinVersion=1.0\nTLSSecurityLevel=9\n");
    EXPECT_EQ(weak.minimumVersion, TLS1_2_VERSION);
    EXPECT_EQ(weak.securityLevel, 2);
}

}  // namespace
