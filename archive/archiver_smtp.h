// The Archiver's SMTP intake: which passing messages (and the messages that
// journal reports from journal sources carry) are archived, and the mark
// of the first SMTP archive.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CArchiver;
class CConfig;
class CEmail;
class CEmailStore;
class CIPPatternList;
class CXMLElement;

class CArchiverSmtp {
public:
    // Settings; the values before the first configuration.
    int enableSmtp = 0;
    int enableSmtpInbound = 0;
    int enableSmtpOutbound = 0;
    int enableSmtpInternal = 0;
    int32_t blackholeSmtp = 0;  // only 1 takes archived messages out of the mail flow
    time_t firstSmtpArchive = 0;  // when archive/smtpproxy.stat was written; 0: not yet

    explicit CArchiverSmtp(CArchiver& archiver);
    ~CArchiverSmtp();

    // Reads the SMTP settings and archiver:journalsources.
    void ReadSettings(CConfig& config, CXMLElement* root);
    // Archives the message (or the message a journal report from a journal
    // source carries) when SMTP archiving takes its direction and the
    // restrictions pass: a copy goes into Input through the hand-over. Null
    // when blackholeSmtp is 1 and the copy was stored (the message is
    // deleted from workStore); otherwise the message itself, to go on. A
    // message whose copy could not be stored is held back
    // (CEmailProcessOwner::HoldBack).
    std::unique_ptr<CEmail> Archive(CEmailStore* workStore, std::unique_ptr<CEmail> email);
    // Whether SMTP archiving takes mail of one of the direction bits.
    bool ArchivesDirection(int32_t direction) const;
    // "V1.0" into archive/smtpproxy.stat the first time (firstSmtpArchive
    // 0); reading the file's time into firstSmtpArchive; moving it to a
    // folder.
    void MarkFirstSmtpArchive();
    void ReadSmtpProxyStat();
    void MoveSmtpProxyStat(const char* folder);

private:
    // Whether a journal report may be unwrapped: its client address is on
    // archiver:journalsources. A login is no source: any user could
    // otherwise have a forged report archived with the envelope it claims.
    bool FromJournalSource(CEmail& email);
    // The decimal OR of the archive bits of the counting definitions.
    std::string ArchiveBits() const;

    CArchiver& archiver;
    std::unique_ptr<CIPPatternList> journalSources;
    // Archive definitions: an id, a name, two flags and a mask; none is
    // ever added, so the archive bits are 0.
    struct ArchiveDefinition {
        int32_t id = 0;
        std::string name;
        int active = 0;
        int enabled = 0;
        uint32_t bits = 0;
    };
    std::vector<ArchiveDefinition> archiveDefinitions;
};
