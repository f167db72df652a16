// The honeypot hive: bees of the traits of honeypot mail (sending IP,
// normalised subject, image shape, body checksum) that later mail is checked
// against, their four bee files in one folder, and merging another hive's.
#pragma once

#include "net/ip_match_list.h"
#include "spam/learning/honey_bee_store.h"
#include "spam/learning/spam_hive.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CEmail;

class CHoneypotHive : public CSpamHive {
public:
    // The bee kinds, as bits of the kinds asked for and reported.
    enum Kind : int32_t { kKindIP = 1, kKindSubject = 2, kKindImage = 4, kKindCount = 8 };
    // Check results.
    enum : int32_t { kMatched = 0, kNoVerdict = 1, kKnownGood = 2 };
    // Bees age after this many seconds.
    static constexpr time_t kBeeAge = 2592000;
    // Attached messages of this many bytes or more teach nothing, and
    // attachments are taken for this many seconds.
    static constexpr int32_t kAttachedLimit = 1048576;
    static constexpr int kAttachedTime = 15;

    // Puts the four bee files in folder; threshold -1 gives the subject and
    // count bees the threshold 2 and image and IP bees 1, any other value
    // sets all four to it (a bee matches when its spam count reaches it).
    void Init(const std::string& hiveFolder, int threshold);
    // Loads every empty store from its file.
    void Load();
    // Creates the folder when missing and saves the four stores (see
    // CHoneyBeeStore::Save): kSpamWriteFailed when a store's file could not
    // be written, else kSpamOk when a store wrote its file, else
    // kSpamUnchanged.
    int32_t Save(int threshold, time_t now);
    // Writes the text dump of each store beside its file.
    void WriteText();
    // Merges the bee files ("*.dat") of folder into the stores and saves
    // them; appends a line per file to report. The result of the last file:
    // kSpamOk, kSpamUnknownFile for a name that selects no kind, or
    // kSpamWriteFailed when the merged store could not be written.
    int32_t MergeFolder(const std::string& otherFolder, std::string& report);

    // The normalised form of a subject, with each occurrence of remove (when
    // not empty) blanked out; false when it has fewer than 4 characters.
    static bool NormaliseSubject(const std::string& subject, const std::string& remove, std::string& normalised);
    // The two keys of an image of type code (0 GIF, 1 PNG, 2 JPEG, 3 BMP,
    // else 5), size in bytes and width and height in pixels (both above 0).
    static void ImageKeys(int32_t type, int64_t size, int32_t width, int32_t height, uint32_t* key1, uint32_t* key2);

    // Teaching one trait as spam or as good, dated now. An IP is a dotted
    // IPv4 text; loopback, private, link-local and filtered addresses are
    // never learnt. A subject is normalised first. false when nothing was
    // learnt.
    bool TeachIP(const char* address, bool spam, time_t now);
    bool TeachSubject(const std::string& subject, const std::string& remove, bool spam, time_t now);
    bool TeachBodyKey(uint32_t key, bool spam, time_t now);
    bool TeachImage(int32_t type, int64_t size, int32_t width, int32_t height, bool spam, time_t now);

    // Checking one trait: kMatched (the bee's key in *key) when its bee was
    // seen in spam at least the kind's threshold times, kKnownGood when it
    // was seen in good mail, else kNoVerdict. An IP the filter refuses never
    // matches.
    int32_t CheckIP(const char* address, time_t now, uint32_t* key);
    int32_t CheckSubject(const std::string& subject, const std::string& remove, time_t now, uint32_t* key);
    int32_t CheckBodyKey(uint32_t bodyKey, time_t now);
    int32_t CheckImage(int32_t type, int64_t size, int32_t width, int32_t height, time_t now, uint32_t* key);

    // Checks email against the bees of the kinds asked (bits), in the order
    // IP (the client address), subject (without the first recipient's local
    // part), body key and the shapes of the attached images and of the
    // images in PDF attachments; each sets *kind to its bit before it runs. The
    // first match ends the check (kMatched, the bee's key in *key); else the
    // answer of the last kind tried. A now of 0 means the clock's time.
    int32_t Check(int32_t kinds, CEmail& email, int32_t* kind, uint32_t* key, time_t now) override;
    // Teaches email's client address (else its first Received address),
    // subject, body key and image shapes (PDF images too) as spam or as good, when force is set or the
    // message is teachable, and it is not trusted. 0 when taught, else 1.
    int32_t Teach(CEmail& email, bool force, bool spam, time_t now) override;
    // Teaches each message attached to feedback (message/rfc822 parts under
    // kAttachedLimit bytes, read decoded) that IsTeachable allows: its first
    // Received address, its subject without the local part of feedback's
    // envelope sender, and its images; never a body key. Attachments are
    // taken until kAttachedTime seconds have passed since the call began.
    // *counter (when given) grows by one per message taught. 0 when one was
    // taught, else 1.
    int32_t TeachAttached(CEmail& feedback, bool spam, time_t now, int32_t* counter) override;
    // Whether email may teach: no delivery report, out-of-office or
    // automatic reply, not marked by the spam blocker, not from a postmaster
    // or mailer daemon, and without X-Failed-Recipients.
    static bool IsTeachable(CEmail& email);
    // The body key of email: the summed Crc16 of its serialised pieces after
    // the header block, up to 64 KB; 0 for none.
    static uint32_t BodyKey(CEmail& email);

    // The store of a kind (for reports and tests).
    CHoneyBeeStore& Store(Kind kind);

    // CSpamHive
    int32_t Save() override;
    std::string Merge(const char* otherFolder) override;
    void SetExcludedIPs(const std::vector<std::string>& ips) override;
    int64_t MemoryUse() const override;

private:
    // The verdict of a found bee (or none) against threshold.
    static int32_t Verdict(const HoneyBee* bee, int threshold);
    // Whether the filter refuses the dotted address.
    bool Refused(const char* address) const;

    std::string folder;
    CHoneyBeeStore ipBees;
    CHoneyBeeStore countBees;
    CHoneyBeeStore subjectBees{true};
    CHoneyBeeStore imageBees;
    int subjectThreshold = 2;
    int countThreshold = 2;
    int imageThreshold = 1;
    int ipThreshold = 1;
    CIPMatchList filter;
};

// The hive kept in folder, initialised with the default thresholds and
// loaded.
std::unique_ptr<CSpamHive> MakeHoneypotHive(const char* folder);
