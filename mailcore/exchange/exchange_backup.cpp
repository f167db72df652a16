// Writing and reading the Exchange settings backup.
#include "mailcore/exchange/exchange_backup.h"

#include "foundation/text/binstr.h"
#include "storage/file_io.h"
#include "foundation/time/date_text.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <string_view>

namespace {

// The value of the first line that begins with name (without case), or
// nothing.
std::optional<std::string> PrefixedValue(std::string_view text, std::string_view name)
{
    size_t start = 0;
    // A CR LF pair ends one line and yields an empty one after it, which no name searched for here
    // can match. Each name includes its "=", so "DateUTC=" never takes the "Date=" line.
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0)
            return std::string(line.substr(name.size()));
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string CExchangeBackup::Text() const
{
    CStr date("");
    SetDateTime(date, time, 1, 0);
    CStr text("");
    // Read takes the time from DateUTC alone; the Date line repeats it as text. An absent
    // smartHost or bindings is written as an empty value, so it reads back as an empty string and
    // no longer as absent.
    text.AppendFormat("DateUTC=%" PRId64 "\nDate=%s\nVersion=%s\nSmartHostType=%d\nSmartHost=%s\nBindings=%s\n", time,
                      date.data ? date.data : "", version.c_str(), smartHostType,
                      smartHost ? smartHost->c_str() : "", bindings ? bindings->c_str() : "");
    return std::string(text.data, static_cast<size_t>(text.length));
}

bool CExchangeBackup::WriteNew(const std::string& path) const
{
    struct stat info;
    // Only ENOENT proves that the name is free. Any other stat error counts as a file that may be
    // there, and nothing is written.
    if (stat(path.c_str(), &info) == 0 || errno != ENOENT)
        return false;
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string text = Text();
    bool written = WriteAllAt(fd, text.data(), static_cast<int64_t>(text.size()), 0) && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is closed even after a failed
    // write, and its own failure counts too.
    written = close(fd) == 0 && written;
    // link() refuses a name that exists: a backup made meanwhile stays.
    written = written && link(temporary.c_str(), path.c_str()) == 0;
    // After a successful link this drops only the second name, and the file stays under path.
    // After a failure it clears away the partial text.
    unlink(temporary.c_str());
    return written && SyncParentFolder(path.c_str());
}

int CExchangeBackup::Read(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? kBackupMissing : kBackupUnreadable;
    std::string text;
    if (!ReadStoreFile(path.c_str(), text))
        return kBackupUnreadable;
    // Only a file with nothing but line breaks counts as empty. Other text without the known names
    // still gives kBackupOk, with zeros, an empty version and absent options.
    if (text.find_first_not_of("\r\n") == std::string::npos)
        return kBackupEmpty;
    const std::optional<std::string> utc = PrefixedValue(text, "DateUTC=");
    time = utc ? std::strtoll(utc->c_str(), nullptr, 10) : 0;
    version = PrefixedValue(text, "Version=").value_or("");
    const std::optional<std::string> type = PrefixedValue(text, "SmartHostType=");
    smartHostType = type ? static_cast<int32_t>(std::strtol(type->c_str(), nullptr, 10)) : 0;
    smartHost = PrefixedValue(text, "SmartHost=");
    bindings = PrefixedValue(text, "Bindings=");
    return kBackupOk;
}
