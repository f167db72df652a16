// The Exchange import's shell over the PowerShell runner: one CPowerShell
// per call, on the caller's thread, reading the registry store given.
#pragma once

#include "archive/exchange/exchange_shell.h"
#include "platform/registry_key.h"

class CPowerShellExchangeShell : public CExchangeShell {
public:
    explicit CPowerShellExchangeShell(std::string registryStore = CRegistryKey::kDefaultStore)
        : registryStore_(std::move(registryStore))
    {
    }

    // PowerShell's engine is named in the registry.
    bool IsInstalled() override;
    // Failures carry the runner's failure text, else what the shell said.
    int ConfigureJournalMailbox(int32_t version, const std::string& mailbox, std::string& error) override;
    int ExportMailbox(int32_t version, const MailboxExportSpec& spec, bool grant, bool deleting,
                      std::string& error) override;
    int DeleteItems(int32_t version, const std::string& mailbox, const std::vector<std::string>& folders,
                    std::string& error) override;
    int MoveItems(int32_t version, const std::string& mailbox, const std::vector<std::string>& folders,
                  const std::string& target, std::string& error) override;

private:
    std::string registryStore_;
};
