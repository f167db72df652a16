// Checking, applying, backing up and restoring the Exchange SMTP settings.
#include "mailcore/exchange/exchange_integration.h"

#include "foundation/text/binstr.h"
#include "mailcore/exchange/exchange_backup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

bool BindingBegins(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, and an empty prefix matches every text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The number after the ':' at colon.
int32_t PortAfter(const std::string& binding, size_t colon)
{
    return static_cast<int32_t>(std::strtol(binding.c_str() + colon + 1, nullptr, 10));
}

std::string JoinedBindings(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += ',';
        text += item;
    }
    return text;
}

}  // namespace

// Resolves this machine's own host name and returns the first IPv4 address found, or an empty
// string when any step fails.
std::string LocalIPv4Address()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name)
        return "";
    addrinfo hints{};
    // Only IPv4 results may come back, since the address is read as a sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    // The address points into this list, so it has to be converted to text before the list is
    // freed.
    freeaddrinfo(found);
    return ok ? text : "";
}

CExchangeIntegration::CExchangeIntegration(std::unique_ptr<CExchangeAccess> access, std::string backupPath)
    : localAddress(LocalIPv4Address), access_(std::move(access)), backupPath_(std::move(backupPath))
{
}

// Reads the server's state into found and compares it with what is wanted. The smart host's
// verdict waits in result and is returned only when the bindings fit as well.
int CExchangeIntegration::Check(const ExchangeTarget& target, const std::string& ip, int32_t port,
                                const std::string& smartHost, std::string& message, Found& found)
{
    // Integrate passes the same object twice, so values of an earlier check must not remain.
    found = Found();
    if (access_->Load(message) != 0 ||
        access_->GetServerVersion(target, found.versionText, &found.version, message) != 0)
        return kExchangeReadFailed;
    if (found.version < kExchange2000 || found.version > kExchange2010)
        return kExchangeUnsupported;
    int result = kExchangeAsWanted;
    std::string ignored;
    // A smart host that cannot be read is no read failure: it counts as a needed change, and only
    // when a smart host is wanted.
    const bool smartHostRead =
        access_->GetSmartHost(target, found.version, &found.smartHostType, found.smartHost, ignored) == 0;
    if (!smartHost.empty() &&
        (!smartHostRead || strcasecmp(smartHost.c_str(), found.smartHost.c_str()) != 0 ||
         (found.smartHostType != 1 && found.smartHostType != 2)))
        result = kExchangeChangeNeeded;
    // Read even when the smart host already differs, because Integrate backs up these bindings.
    if (access_->GetBindings(target, found.version, found.bindings, message) != 0)
        return kExchangeReadFailed;
    if (found.bindings.size() != 1)
        return kExchangeChangeNeeded;
    const std::string& binding = found.bindings[0];
    int32_t current = 0;
    if (found.version >= kExchange2007) {
        // One binding to every address, with the port.
        if (!ip.empty() || !BindingBegins(binding, "0.0.0.0"))
            return kExchangeChangeNeeded;
        // On this branch port 0 accepts whatever port the binding has.
        if (port == 0)
            return result;
        const size_t colon = binding.find(':');
        if (colon == std::string::npos)
            return kExchangeChangeNeeded;
        current = PortAfter(binding, colon);
    } else {
        // "ip:port:" with the wanted address first.
        if (!BindingBegins(binding, ip) || binding.size() <= ip.size() || binding[ip.size()] != ':')
            return kExchangeChangeNeeded;
        current = PortAfter(binding, ip.size());
    }
    return current != port ? kExchangeChangeNeeded : result;
}

// Stops at the first failure, so the bindings stay untouched when the smart host cannot be set. A
// null smartHost skips that step; an empty string is still passed on.
int CExchangeIntegration::Apply(const ExchangeTarget& target, int32_t version, const std::string& bindings,
                                const std::string* smartHost, std::string& message)
{
    if (access_->Load(message) != 0)
        return kExchangeFailed;
    if (smartHost && access_->SetSmartHost(target, version, *smartHost, message) != 0)
        return kExchangeFailed;
    return access_->SetBindings(target, version, bindings, message) == 0 ? kExchangeOk : kExchangeFailed;
}

// Checks, backs up, applies and then checks again, so success means the server reported the wanted
// settings when read back.
int CExchangeIntegration::Integrate(bool force, const ExchangeTarget& target, const std::string& ip, int32_t port,
                                    const std::string& smartHost, std::string& message)
{
    if (!force && !active)
        return kExchangeFailed;
    std::string resolved = smartHost;
    if (resolved == kLocalSmartHost) {
        resolved = localAddress ? localAddress() : "";
        if (resolved.empty())
            resolved = "localhost";
    }
    Found found;
    switch (Check(target, ip, port, smartHost, message, found)) {
    // Nothing is changed here, so no backup is written either.
    case kExchangeAsWanted:
        return kExchangeOk;
    case kExchangeUnsupported: {
        CStr text;
        text.Format("Can only integrate with Exchange 2000-2010 or SBS, your version (%s)", found.versionText.c_str());
        message = text.data;
        return kExchangeFailed;
    }
    case kExchangeChangeNeeded:
        break;
    default:
        return kExchangeFailed;
    }
    CExchangeBackup backup;
    backup.time = static_cast<int64_t>(std::time(nullptr));
    backup.version = found.versionText;
    backup.smartHostType = found.smartHostType;
    backup.smartHost = found.smartHost;
    backup.bindings = JoinedBindings(found.bindings);
    // An existing backup is kept, so a second run does not replace the earlier settings with
    // already changed ones. A failed write ends the run before the server is touched.
    if (access(backupPath_.c_str(), F_OK) != 0 && !backup.WriteNew(backupPath_)) {
        message = "Couldn't backup settings to '" + backupPath_ + "' no changes made";
        return kExchangeFailed;
    }
    CStr binding;
    binding.Format("%s:%d", ip.c_str(), port);
    const int applied = Apply(target, found.version, binding.data, resolved.empty() ? nullptr : &resolved, message);
    if (applied != kExchangeOk)
        return applied;
    std::string ignored;
    // This overwrites found, whose earlier values are already in the backup.
    if (Check(target, ip, port, resolved, ignored, found) != kExchangeAsWanted) {
        message = "Changes failed, please refer to the help";
        return kExchangeFailed;
    }
    return applied;
}

// Applies the settings in the backup file. When inactive and not forced it reports success, where
// Integrate reports failure.
int CExchangeIntegration::Restore(bool force, const std::string& machine, std::string& message)
{
    if (!force && !active)
        return kExchangeOk;
    CExchangeBackup backup;
    switch (backup.Read(backupPath_)) {
    case kBackupMissing:
        message = "Backup of Exchange settings " + backupPath_ + " not found";
        return kExchangeFailed;
    case kBackupUnreadable:
        message = "Couldn't read backup of Exchange settings " + backupPath_;
        return kExchangeFailed;
    case kBackupEmpty:
        message = "Couldn't find settings in " + backupPath_;
        return kExchangeFailed;
    default:
        break;
    }
    // Apply sets the bindings unconditionally, so a backup without them is refused before anything
    // changes.
    if (!backup.bindings || backup.bindings->empty()) {
        message = "Couldn't find bindings string in " + backupPath_;
        return kExchangeFailed;
    }
    // Works on a copy, so the machine given here does not alter stored.
    ExchangeTarget target = stored;
    target.machine = machine;
    // The version comes from the backup's text, not from the server; a backup without a smart host
    // leaves the current one alone.
    return Apply(target, access_->VersionFromSerial(backup.version), *backup.bindings,
                 backup.smartHost ? &*backup.smartHost : nullptr, message);
}
