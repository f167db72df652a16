// The backup of the Exchange SMTP settings found before the first
// integration, in the text file "./exchangesettings.cfg": lines
// "DateUTC=", "Date=", "Version=", "SmartHostType=", "SmartHost=" and
// "Bindings=", each ending in LF. The file is written once and never
// overwritten, so a restore returns to the settings found first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr char kExchangeBackupFile[] = "./exchangesettings.cfg";

// Results of CExchangeBackup::Read.
enum ExchangeBackupResult : int {
    kBackupOk = 0,
    kBackupMissing = 1,     // no file
    kBackupUnreadable = 2,  // the file cannot be read
    kBackupEmpty = 3,       // the file holds no lines
};

class CExchangeBackup {
public:
    int64_t time = 0;       // seconds since 1970
    std::string version;    // the server's version text
    int32_t smartHostType = 0;
    std::optional<std::string> smartHost;  // absent when the file has no such line
    std::optional<std::string> bindings;   // joined by ','

    // Writes the file at path unless one is there: the text goes to a
    // temporary file that is synced and then linked to the name, so the
    // name never holds a part of it and an existing backup is never
    // replaced. True when this call wrote the file.
    bool WriteNew(const std::string& path) const;
    // Reads the lines of the file at path (split at CR and LF, names
    // compared without case); ExchangeBackupResult.
    int Read(const std::string& path);
    // The file's text.
    std::string Text() const;
};
