// The product's texts: the maker's name and address, the product's name,
// tagline, version and build, given once when the application is made.
#pragma once

#include "foundation/text/binstr.h"

class CProductTexts {
public:
    // Copies the texts (null reads as ""; the build "1-1-1" when none).
    CProductTexts(const char* makerName, const char* makerAddress, const char* productName, const char* tagline,
                  const char* version, const char* build);

    // The texts ("" for none).
    const char* GetMakerName() const { return TextOf(makerName); }
    const char* GetMakerAddress() const { return TextOf(makerAddress); }
    const char* GetProductName() const { return TextOf(productName); }
    const char* GetTagline() const { return TextOf(tagline); }
    const char* GetVersion() const { return TextOf(version); }
    const char* GetBuild() const { return TextOf(build); }

private:
    static const char* TextOf(const CStr& text) { return text.data ? text.data : ""; }

    CStr makerName;
    CStr makerAddress;
    CStr productName;
    CStr tagline;
    CStr version;
    CStr build;
};
