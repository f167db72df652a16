// The help generator: writes the administrator documentation of the product
// as HTML pages below "hlp/" in the working folder, from the interface
// ("wizard", "sheet", "page", "group") and configuration ("config",
// "section", "parameter") elements of the configuration descriptor, and on
// request the HTML Help project, contents, keyword index and welcome page,
// compiled with chmcmd.
//
// Images and shared pages come from the developers' tree beside the working
// folder ("../docs/hlp/", "../../shared/docs/"); whatever is missing there is
// reported through the message boxes and generation goes on.
#pragma once

#include "foundation/text/word_set.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CXMLElement;

// Who the documentation is about.
struct CHelpProduct {
    std::string shortName = "quarn";     // file names: <short>.hhp, <short>.chm
    std::string title = "Quarn";         // shown in titles and headings
    std::string homeLink = "https://www.tarnwick.com";
    std::string makerName = "Tarnwick";  // in every page footer
    std::string productId;               // matched by "hide" = "puid==..."
};

class CHelpGenerator {
public:
    // Bound on the Retry answers to a box about one missing file: a box
    // answered without anyone present (a service) retries by itself.
    static constexpr int kMaxRetries = 3;

    CHelpGenerator();
    CHelpGenerator(const CHelpGenerator&) = delete;
    CHelpGenerator& operator=(const CHelpGenerator&) = delete;

    // guide 1: the administration guide (with the configuration reference);
    // 0: the user guide. Always 0.
    int SetSource(CXMLElement* root, int guide);
    // Writes the pages, and with compiled the help project files. Always 0.
    int Generate(const CHelpProduct& product, const char* indexFile, int compiled);
    // Compiles "hlp/<short>.hhp" into "hlp/<short>.chm" with chmcmd: 1 when
    // the help file exists afterwards, else 0.
    int Compile(const char* shortName);

    // Appends the link under which the pages reach an image or style file,
    // copying it from the shared documentation when the help folder lacks it.
    // A file missing there is asked for (a bounded number of times) when
    // someone can answer; otherwise, and once given up, it is noted for
    // ReportMissingFiles and not asked for again.
    void ResolveHelpFile(std::string& out, const std::string& name);
    // One warning naming every file noted missing since the last report,
    // each once; nothing when none is. Generate ends with it.
    void ReportMissingFiles();
    // Copies the images that a page below "hlp/" refers to and lacks.
    void CheckPageImages(const std::string& file);

    // The keyword index in order of first appearance: keyword (lower case),
    // then its (title, file) pairs.
    using KeywordEntry = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
    const std::vector<KeywordEntry>& Keywords() const { return keywords_; }
    // Generate collects keywords only for the compiled help.
    void CollectKeywords(bool collect) { collectKeywords_ = collect; }
    void SetProduct(const CHelpProduct& product) { product_ = product; }

    // The page writer; see help_pages.cpp.
    void WriteSheet(std::string* contents, std::string& adminIndex, CXMLElement* sheet);
    void WritePage(std::string* contents, CXMLElement* sheet, std::string& sheetText, CXMLElement* page);
    void WriteSectionPage(std::string* contents, std::string& configIndex, CXMLElement* section);
    int32_t WriteParameters(const std::string& pageTitle, const std::string& pageFile, CXMLElement* element,
                            const char* sectionUid, std::string& out, int mode);
    bool IsVisible(CXMLElement* element) const;
    void AddKeywords(const std::string& title, const std::string& file, const std::string& text);

    // The page frame.
    void WriteHead(std::string& out, const std::string& title);
    void WriteBodyHeader(std::string& out, const std::string& runningHead, const std::string& heading) const;
    void WriteFooter(std::string& out) const;
    std::string GuideText() const { return guide_ ? " Administration Guide" : " User Guide"; }

private:
    std::set<std::string> missing_;  // files the pages link to that are in neither folder
    void WriteDefinition(const std::string& pageTitle, CXMLElement* definition, CXMLElement* parameter,
                         const char* control, std::string& out);
    void WriteProperties(CXMLElement* parameter, const char* sectionUid, int mode, std::string& out);
    void WriteMenuOption(CXMLElement* option, CXMLElement* definition, std::string& out);
    void WriteOpenedPages(CXMLElement* definition, const char* viewer, std::string& out);
    void WriteSubsections(CXMLElement* element, std::string& out);
    void WriteContentsHead(std::string& out, bool contents);
    void WriteWelcome(std::string& contents);
    void AddIndexGroups(std::string& contents, const char* indexFile);
    void AddLicences(std::string& contents);
    void CopyDeveloperImages();
    void WriteConverterProject();
    bool CopyWithRetries(const std::string& source, const std::string& target, const std::string& question);
    void WriteFile(const std::string& name, const std::string& text) const;
    // Appends the footer and the end of the document, and writes it.
    void FinishPage(std::string& text, const std::string& name) const;

    CXMLElement* root_ = nullptr;
    int guide_ = 1;
    CHelpProduct product_;
    bool collectKeywords_ = false;
    CCommonWordSet stopWords_{256};
    std::set<std::string> writtenPages_;
    std::vector<KeywordEntry> keywords_;
    std::unordered_map<std::string, size_t> keywordIndex_;
};

// The "-generatehtml" option: the pages of the administration guide, no
// help project. 0.
int GenerateHtmlPages(CXMLElement* descriptorRoot, const CHelpProduct& product);
// The "-generatehtmlhelp" option: pages and help project for the guide
// (1 administration, 0 user), compiled with chmcmd; indexFile lists the
// hand-written pages (null or empty: "product.piml"). The result of Compile.
int GenerateHtmlHelp(CXMLElement* descriptorRoot, const CHelpProduct& product, int guide, const char* indexFile);

// The topic of the compiled help that shows the page of a sheet:
// ".\hlp\<short>.chm::/admin-<sheet>-<page>.html", only one of them
// naming "admin-<it>.html", neither the help file alone.
std::string HelpTopic(const char* shortName, const char* sheet, const char* page);
// There is no HTML Help viewer on this platform: says so, with the topic, in
// an information box. With useApi kCoreFailed, as a failed viewer call; else 0.
int OpenHelp(const char* shortName, const char* sheet, const char* page, int useApi);
