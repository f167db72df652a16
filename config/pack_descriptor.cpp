// Build step: joins the descriptor sources into the configuration descriptor
// and writes it in the encrypted-file format with the byte scramble, the form
// the service reads at start-up.
//
//     pack_descriptor <output.cfgml> <source.xml>...
#include "foundation/text/binstr.h"
#include "core/config/descriptor_source.h"
#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output.cfgml> <source.xml>...\n", argv[0]);
        return 2;
    }
    CStr text;
    CStr error;
    if (AssembleDescriptor(argc - 2, argv + 2, text, &error) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.data);
        return 1;
    }
    // A descriptor the service could not parse would stop its start-up; stop
    // the build instead.
    CXMLDocument document;
    if (document.Parse(text.length, text.data, &error) != 0) {
        std::fprintf(stderr, "%s: the joined descriptor does not parse: %s\n", argv[0], error.data);
        return 1;
    }
    CEncryptedFile file(argv[1], new CXorCipher);
    if (file.Write(&text, "wb") <= 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
