#include "core/service/fault_hooks.h"

#include <atomic>
#include <cstring>

namespace {

constexpr int kFolderCapacity = 1024;

// Process-wide: read by the fault handler, which can reach no object.
std::atomic<CFaultRelease*> headerStore{nullptr};

// The folder text is written while its length reads 0, so a reader never
// sees a half-written path.
// Process-wide: read by the fault handler, which can reach no object.
char folder[kFolderCapacity];
// Process-wide: read by the fault handler, which can reach no object.
std::atomic<int> folderLength{0};

}  // namespace

CFaultRelease* SetFaultHeaderStore(CFaultRelease* store)
{
    return headerStore.exchange(store);
}

CFaultRelease* GetFaultHeaderStore()
{
    return headerStore.load();
}

void SetAccessedMailboxFolder(const char* path)
{
    folderLength.store(0);
    if (!path)
        return;
    size_t length = strnlen(path, kFolderCapacity - 1);
    std::memcpy(folder, path, length);
    folder[length] = 0;
    folderLength.store(static_cast<int>(length));
}

int GetAccessedMailboxFolder(char* out, int size)
{
    int length = folderLength.load();
    if (size <= 0)
        return 0;
    if (length >= size)
        length = size - 1;
    std::memcpy(out, folder, length);
    out[length] = 0;
    return length;
}
