// libFuzzer harness for mapping request paths into a web folder. Beyond
// crashes it checks what the file operations rely on: a mapped path is the
// folder's directory alone or its directory, '/' and plain steps (none
// empty, ".", ".." or holding a NUL or a '\').
#include "fuzz/fuzz_check.h"
#include "platform/confined_file.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_path.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CWebFolder* folder = [] {
        auto* made = new CWebFolder;
        made->SetURI("/share");
        made->SetLocalPath("/srv/share");
        return made;
    }();
    const std::string path = "/share" + std::string(reinterpret_cast<const char*>(data), size);
    WebFolderPath mapped;
    if (!MapPath(*folder, path, mapped))
        return 0;
    if (mapped.relative.empty()) {
        Check(mapped.local == "/srv/share");
        return 0;
    }
    Check(IsPlainRelativePath(mapped.relative));
    Check(mapped.relative.find('\\') == std::string::npos);
    Check(mapped.local == "/srv/share/" + mapped.relative);
    return 0;
}
