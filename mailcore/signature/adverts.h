// The adverts process: appends one advert, picked at random from a list
// that the file-cache updater refreshes daily over HTTPS, or a configured
// default text, to the unencoded text and HTML bodies of outbound mail.
#pragma once

#include "mailcore/pipeline/email_process.h"
#include "net/file_cache_user.h"

#include <random>
#include <string>
#include <vector>

class CHTTPCachedFile;
class CMimePart;

class CAdverts : public CEmailProcess, public CFileCacheUser {
public:
    // The advert list's path on the advert host.
    static constexpr const char* kUrlPath = "/advertupdates/ad.dat";
    static constexpr int kCheckPeriod = 86400;

    // "Adverts" / advert; its component value (GetState) is 1 from the
    // start, where other components answer 0.
    CAdverts();
    ~CAdverts() override;

    // Adds the advert to an outbound message unless it is a reply or forward.
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override;
    bool MayTakeMessage() const override { return false; }
    // Reads the default text and the host; takes in a newer advert file. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    CFileCacheUser* FileCacheUser() override { return this; }
    // Adds the advert file to the updater once a host is set (HTTPS, with
    // the updater's checksum test); the updater owns it.
    void SetFileCacheUpdater(CHTTPFileCacheUpdater* updater) override;

    // The entries of an advert file: cut at CR, LF and ',' outside double
    // quotes, quotes removed, empty entries dropped.
    static std::vector<std::string> SplitAdverts(const std::string& text);

    const std::vector<std::string>& Adverts() const { return adverts; }
    // The file the updater keeps fresh, null before a host was set.
    CHTTPCachedFile* GetCachedFile() const { return cachedFile; }

    // Where the advert file lies and where its downloads go.
    std::string localPath = "./data/ad.dat";
    std::string cachePath = "./data/cache/ad.dat";

private:
    void AddToPart(CEmail* email, CMimePart* part, const std::string& advert);
    // Reads the local advert file; a missing or empty one keeps the list.
    void ReadAdverts();

    std::string defaultInsert;
    std::string host;
    std::vector<std::string> adverts;
    CHTTPCachedFile* cachedFile = nullptr;  // owned by the updater
    CHTTPFileCacheUpdater* updater = nullptr;
    std::mt19937 random{std::random_device{}()};
};
