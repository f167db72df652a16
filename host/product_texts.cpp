/*
 * Fills the product's texts from the constructor's arguments, testing build for null before
 * reading its first character.
 */
#include "host/product_texts.h"

CProductTexts::CProductTexts(const char* makerName, const char* makerAddress, const char* productName,
                             const char* tagline, const char* version, const char* build)
    : makerName(makerName),
      makerAddress(makerAddress),
      productName(productName),
      tagline(tagline),
      version(version),
      build(build && *build ? build : "1-1-1")
{
}
