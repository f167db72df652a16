/*
 * Keeps a route table in step with a file, parsing it again only when its modification time has
 * moved forward. Load builds the new table aside and swaps it in once complete. Pointers from Find
 * point into the current table, so a Load that replaces or drops it ends their life.
 */
#include "smtp/relay/sender_route_table_file.h"

#include "core/logs/log.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

void CSenderRouteFile::Load(const char* path, CLog* log)
{
    struct stat info {};
    if (!path || !*path || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        Drop();
        return;
    }
    // Comes before the time check, so the warning is repeated on each Load while the mode stays
    // that way.
    if ((info.st_mode & S_IROTH) && log)
        log->Printf(kLogWarning, kLogCritical,
                    "Sender route file '%s' can be read by other users although it holds AUTH passwords: "
                    "make it readable by its owner alone",
                    path);
    const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (modified <= loadedTime_)
        return;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Drop();
        return;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Recorded for an empty file too, so it is not read again until it changes.
    loadedTime_ = modified;
    if (text.empty()) {
        table_.reset();
        return;
    }
    auto table = std::make_unique<CSenderRouteTable>();
    size_t start = 0;
    while (start < text.size()) {
        // "\r\n" leaves an empty piece between its two characters, which the length check skips.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            auto route = std::make_unique<CSenderRoute>();
            if (route->Parse(std::string_view(text).substr(start, end - start)))
                table->Add(std::move(route));
        }
        start = end + 1;
    }
    table_ = std::move(table);
}

void CSenderRouteFile::Drop()
{
    table_.reset();
    // Zero lets a file that comes back with its old time be loaded again.
    loadedTime_ = 0;
}

const CSenderRoute* CSenderRouteFile::Find(const char* address) const
{
    return table_ ? table_->Find(address) : nullptr;
}
