// The application's configuration: the descriptor, the configuration file
// (made from the defaults when it cannot be read) and applying it.
#include "host/app.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/temp_file.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/crypto/encrypted_file.h"
#include "core/logs/log.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"
#include "foundation/time/date_text.h"

#include <ctime>
#include <memory>

namespace {

// The LoadConfigFile result on which LoadConfiguration gives up at once, so that an encrypted file
// is neither moved aside nor replaced by defaults.
constexpr int32_t kEncryptedConfig = -5;

// "[Application]" and the two comment lines that head a generated file.
void AppendGeneratedHeader(CStr& text)
{
    CStr today;
    AppendDate(today, time(nullptr), 1);
    text.AppendFormat(
        "[Application]\r\n// This configuration file was automatically generated on %s\r\n"
        "// Application built-in default settings will be used unless other settings are present below to "
        "override them\r\n",
        today.data ? today.data : "");
}

}  // namespace

int CApp::ReadDescriptor(const char* name)
{
    // A root that is already there makes a second call harmless: ReadConfiguration and
    // LoadConfiguration can both come through here and the file is read once.
    if (!readsConfiguration || GetDescriptorRoot())
        return 1;
    CStr path;
    path.AppendFormat("%s.cfgml", name);
    if (!FileExists(path.data)) {
        // AppendFormat adds to what is there, so the first path has to be cleared. For the name
        // "mail" this gives "cfgml/mail.cfgml" rather than "mail.cfgmlcfgml/mail.cfgml".
        path.Set(0, "");
        path.AppendFormat("cfgml/%s.cfgml", name);
    }
    if (GetLog())
        GetLog()->PrintfStr(kLogConfig, kLogVerbose, "Reading configuration descriptor file %s", path);
    // The descriptor is kept only in the encrypted-file format; a plain file
    // is refused.
    CEncryptedFile file(path.data, new CXorCipher);
    // A null result returns 0 without a log line of its own; ReadDescriptorOrReport does the
    // telling. Only a parse error is logged here, because only the parser has details to give.
    std::unique_ptr<CStr> text(file.Read());
    if (!text)
        return 0;
    CStr error;
    if (descriptor->Parse(text->length, text->data, &error) == kXMLParsed)
        return 1;
    if (GetLog())
        GetLog()->PrintfStr(kLogConfig, kLogCritical, "Configuration descriptor: %s", error);
    // What was read before the error is no descriptor.
    descriptor = std::make_unique<CXMLDocument>();
    return 0;
}

int32_t CApp::LoadConfigFile(const char* path)
{
    int32_t result = config->LoadFile(path);
    if (result == 0) {
        // Stamped only after a successful load, so a failed one leaves the earlier checksum in
        // place.
        configStamp.SetChecksum(GetFileCRC(path));
        LogRepeatedConfig(*config);
    }
    return result;
}

void CApp::LogRepeatedConfig(const CConfig& loaded)
{
    if (loaded.firstRepeated.length == 0)
        return;
    CStr line;
    line.AppendFormat("Configuration file %s names %s more than once: the later lines are added to the first, "
                      "and a key given again keeps its later value",
                      loaded.fileName.data ? loaded.fileName.data : "", loaded.firstRepeated.data);
    LogFlushed(kLogWarning, kLogCritical, line.data);
}

void CApp::SaveConfigFile()
{
    // No path is given, so the file name the configuration already carries counts;
    // LoadConfiguration sets it before saving the defaults.
    config->SaveFile(nullptr);
}

int CApp::ReadDescriptorOrReport(const char* name)
{
    if (ReadDescriptor(name))
        return 1;
    // Flushed because a caller that gets 0 ends the start, and the line should be on record by
    // then.
    LogFlushed(kLogConfig, kLogCritical, "Error initializing configuration descriptor file, exiting");
    ReportError("Error initializing configuration descriptor file. Please check this product is installed correctly");
    return 0;
}

int CApp::ReadConfiguration(const char* name)
{
    if (!readsConfiguration)
        return 1;
    if (!ReadDescriptorOrReport(name))
        return 0;
    CStr path;
    path.AppendFormat("%s.cfg", name);
    // A file that cannot be read leaves the defaults, and stays as it is
    // for the service to deal with.
    if (FileExists(path.data))
        LoadConfigFile(path.data);
    // Success speaks for the descriptor alone: a missing or unreadable configuration file also
    // ends here, with the result of LoadConfigFile ignored.
    return 1;
}

// The first read has three outcomes: 0 applies the file, kEncryptedConfig ends the start with the
// file untouched, and anything else, a missing file included, leads to a new file made from the
// defaults. An existing file is moved aside first, and if that fails the start ends before
// anything is written over it.
int CApp::LoadConfiguration(const char* name)
{
    if (!readsConfiguration)
        return 1;
    if (!ReadDescriptorOrReport(name))
        return 0;
    // A save cut short (a kill, a power cut) leaves its temporary file,
    // which holds the whole configuration, passwords included.
    if (int removed = RemoveTempFiles("./")) {
        CStr line;
        line.AppendFormat("Removed %d temporary files of interrupted saves", removed);
        LogFlushed(kLogConfig, kLogGeneral, line.data);
    }
    CStr path;
    path.AppendFormat("%s.cfg", name);
    // Taken before the read, so a change made to the file while it is being loaded shows as a
    // later time than the one kept.
    configStamp.SetLoadTime(GetFileModifiedTime(path.data));
    if (GetLog())
        GetLog()->PrintfStr(kLogConfig, kLogCritical, "Reading configuration file %s", path);
    int32_t loaded = LoadConfigFile(path.data);
    if (loaded == 0)
        return ConfigureFromFile();
    if (loaded == kEncryptedConfig)
        return 0;
    if (FileExists(path.data) && !KeepDamagedConfig(path.data))
        return 0;

    // The time stamped above belonged to a file that was missing or has been moved away; the new
    // one is written just below.
    configStamp.SetLoadTime(time(nullptr));
    CStr text;
    AppendGeneratedHeader(text);
    CStr defaultsPath;
    defaultsPath.AppendFormat("%s.cfgdefault", name);
    std::unique_ptr<CStr> defaults(FileExists(defaultsPath.data) ? ReadFileData(defaultsPath.data, nullptr, nullptr)
                                                                 : nullptr);
    // The product's defaults follow the generated header in the same text. Without a defaults file
    // the header alone becomes the configuration.
    if (defaults)
        text.Append(defaults->length, defaults->data);
    config->SetFileName(path.data);
    config->LoadText(text.data);
    SaveConfigFile();
    // Reading the saved file back gives configStamp the checksum of what is now on disk, which
    // LoadText does not set.
    LoadConfigFile(path.data);
    LogFlushed(kLogWarning, kLogCritical, "Reading configuration file failed, using defaults for all settings");
    return ConfigureFromFile();
}

int CApp::KeepDamagedConfig(const char* path)
{
    // Dated, so that a second damaged file does not replace the first.
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    CStr kept;
    kept.AppendFormat("%s.damaged-%s", path, stamp);
    // The stamp is only good to the second. If the plain name is taken, the suffix "-2" is tried,
    // then "-3", until a name is free; without this the rename could replace a file kept earlier.
    for (int attempt = 2; FileExists(kept.data); ++attempt) {
        kept.Set(0, "");
        kept.AppendFormat("%s.damaged-%s-%d", path, stamp, attempt);
    }
    CStr line;
    // Returning 0 makes LoadConfiguration stop before SaveConfigFile, which would otherwise
    // overwrite the only copy of the user's settings.
    if (!RenameFile(path, kept.data)) {
        line.AppendFormat("Configuration file %s cannot be read and cannot be moved aside to %s: it is left as it "
                          "is and the service does not start",
                          path, kept.data);
        LogFlushed(kLogError, kLogCritical, line.data);
        ReportError(line.data);
        return 0;
    }
    line.AppendFormat("Configuration file %s cannot be read (it holds no section): kept as %s, a new file is "
                      "written with the default settings",
                      path, kept.data);
    LogFlushed(kLogError, kLogCritical, line.data);
    return 1;
}

int CApp::ConfigureFromFile()
{
    if (!readsConfiguration)
        return 1;
    LogFlushed(kLogConfig, kLogCritical, "Initializing from configuration file");
    // The order matters: the application's own settings come first, then Configure, and the
    // components are set up only when both succeeded. A failed Configure is reported here, while
    // ServiceSettings reports its own refusal.
    CXMLElement* root = GetDescriptorRoot();
    // A refusal of the application's own settings has said why.
    if (!ServiceSettings(config.get(), root))
        return 0;
    int configured = Configure(config.get(), root, 0);
    if (configured) {
        SetUpComponents();
        return configured;
    }
    LogFlushed(kLogConfig, kLogCritical, "Error initializing from configuration file, exiting");
    ReportError("Error initializing from configuration file. Please check this product is installed correctly");
    return 0;
}

int CApp::ServiceSettings(CConfig* settings, CXMLElement* root)
{
    CLog* log = GetLog();
    if (log) {
        // The log takes its settings before the line below is written, so that line already
        // follows the level and options just read.
        log->Configure(settings, root, "default");
        log->Printf(kLogConfig, kLogGeneral, "Initializing %s %s.%s...", GetProductName(), texts.GetVersion(),
                    texts.GetBuild());
    }
    // Starts at 0, so a lookup that stores nothing counts as off; any non-zero value is then
    // brought to 1.
    int32_t forcePresent = 0;
    settings->GetBool(root, ConfigKey("default:exchangeforcepresent"), &forcePresent);
    exchangeForcePresent = forcePresent ? 1 : 0;
    // This version never refuses; the 0 that ConfigureFromFile tests for can only come from an
    // override.
    return 1;
}
