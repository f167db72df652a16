// The help generator's run: the index pages, the configuration reference,
// and in compiled-help mode the project, contents, keyword index and welcome
// page, then the compile.
#include "core/help/help_generator.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_ops.h"
#include "foundation/system/process.h"
#include "foundation/containers/sz_list.h"
#include "foundation/system/system_services.h"
#include "platform/sleep_ms.h"
#include "core/help/help_text.h"
#include "core/logs/message_box.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/core_result.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Builds the help as strings in memory and writes them out below hlp/. Generate keeps the product,
// decides whether keywords are collected, then walks the descriptor through WriteSheet and
// WriteSectionPage, which write their own pages and append links to an index text and, in compiled
// mode, to the contents text. The keyword index is written after those pages because they fill it.
// SetSource must come before Generate, and Generate before Compile, which works from the project
// file on disk. GenerateHtmlPages and GenerateHtmlHelp run the steps they need in that order.
constexpr const char* kOwnStopWords[] = {
    "any",  "all",   "being", "consider", "completely", "entire", "entirely", "get",    "how",
    "large", "grow", "lots",  "set",      "provide",    "trouble", "use",     "wish",   "wishing",
    "sets", "just",  "using", "usually",  "will",       "etc",    "making",   "more",   "than",
};

// Leaves its UL open: entries appended afterwards become children of the folder until the caller
// appends the closing UL tag.
void OpenFolder(std::string& contents, const std::string& name)
{
    contents += "<LI> <OBJECT type=\"text/sitemap\">";
    contents += "<param name=\"Name\" value=\"" + name + "\">";
    contents += "</OBJECT>";
    contents += "<UL>";
}

}  // namespace

using help::Attribute;
using help::IsRegularFile;

CHelpGenerator::CHelpGenerator()
{
    // The words are in lower case, the form in which AddKeywords looks words up.
    for (const char* word : kOwnStopWords)
        stopWords_.Add(word);
}

// Keeps the pointer without taking ownership, so the descriptor tree must stay alive until
// Generate has returned.
int CHelpGenerator::SetSource(CXMLElement* root, int guide)
{
    root_ = root;
    guide_ = guide;
    return 0;
}

// Replaces an existing file whole. Binary mode keeps line ends as the callers wrote them, so the
// CRLF lines of the project files reach the disk unchanged. A folder or file that cannot be
// created raises no exception and is not reported to the caller.
void CHelpGenerator::WriteFile(const std::string& name, const std::string& text) const
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(name).parent_path(), error);
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file << text;
}

// Expects a text whose html and body tags are still open, as WriteHead or WriteContentsHead and
// WriteBodyHeader leave them. The contents and keyword files end like the pages, so they pass
// through here too. The ending is appended to the caller's own string, so a text must be finished
// only once.
void CHelpGenerator::FinishPage(std::string& text, const std::string& name) const
{
    WriteFooter(text);
    text += "</html>\n";
    WriteFile(name, text);
}

int CHelpGenerator::Generate(const CHelpProduct& product, const char* indexFile, int compiled)
{
    // Without a descriptor nothing is written, and the result is the same 0 as after a full run.
    if (!root_)
        return 0;
    // Copied before anything is written, because the converter project, the page footers and
    // IsVisible read product_.
    product_ = product;
    // The page writers call AddKeywords in both modes; this flag makes those calls do nothing for
    // plain HTML.
    collectKeywords_ = compiled != 0;
    WriteConverterProject();
    CopyDeveloperImages();

    std::string contents;
    std::string keywordPage;
    // A null pointer tells the page writers to skip their contents entries while still writing the
    // pages.
    std::string* contentsOut = compiled ? &contents : nullptr;
    if (compiled) {
        const std::string& shortName = product.shortName;
        const char* lines[] = {"[OPTIONS]", "Compatibility=1.1 or later", nullptr, "Contents file=Table of Contents.hhc",
                               "Default topic=default.htm", "Display compile progress=No", "Full-text search=Yes",
                               "Index file=Index.hhk", "Language=0x409 English (United States)", nullptr, "",
                               "[INFOTYPES]"};
        std::string project;
        // Entries 2 and 9 are null placeholders for the lines that depend on the product: with the
        // short name abc, entry 2 becomes "Compiled file=abc.chm". A line inserted before either
        // of them shifts the positions tested here, and a null must not reach the last branch,
        // which appends the entry as a C string.
        for (size_t i = 0; i < std::size(lines); ++i) {
            if (i == 2)
                project += "Compiled file=" + shortName + ".chm";
            else if (i == 9)
                project += "Title=" + product.title + " Help";
            else
                project += lines[i];
            project += "\r\n";
        }
        // The project can name files that do not exist yet, such as Index.hhk, since it is not
        // compiled until Compile runs.
        WriteFile("hlp/" + shortName + ".hhp", project);
        WriteContentsHead(contents, true);
        WriteContentsHead(keywordPage, false);
        // The order of the appends is the order of the contents tree: welcome entries,
        // hand-written groups, wizard sheets, the guide folder, the configuration folder, then the
        // licences.
        WriteWelcome(contents);
        AddIndexGroups(contents, indexFile && *indexFile ? indexFile : "product.piml");
    }

    // The administration pages.
    std::string adminIndex;
    const std::string guideTitle = guide_ ? " Administration Guide" : " User Guide";
    WriteHead(adminIndex, product.title + guideTitle + " Index");
    WriteBodyHeader(adminIndex, product.title + (guide_ ? "&nbsp;Administration&nbsp;Guide" : "&nbsp;User&nbsp;Guide"),
                    "Index");
    adminIndex += "<UL>";
    // These sheets are added before the guide folder is opened, so they stand at the top level of
    // the contents, while the index page lists them together with the sheets of the root.
    if (CXMLElement* wizard = root_->FindChild("wizard", kXMLFirstChild, kXMLSubtree))
        for (CXMLElement* sheet = wizard->FindChild("sheet"); sheet; sheet = sheet->Next("sheet"))
            WriteSheet(contentsOut, adminIndex, sheet);
    if (compiled)
        OpenFolder(contents, guide_ ? "Administration" : "User Guide");
    for (CXMLElement* sheet = root_->FindChild("sheet"); sheet; sheet = sheet->Next("sheet"))
        WriteSheet(contentsOut, adminIndex, sheet);
    adminIndex += "</UL>";
    FinishPage(adminIndex, "hlp/admin-index.html");

    // The configuration reference.
    if (guide_) {
        // The guide folder is closed first; otherwise Configuration would become a child of it
        // instead of a sibling.
        if (compiled) {
            contents += "</UL>";
            OpenFolder(contents, "Configuration");
        }
        std::string configIndex;
        WriteHead(configIndex, product.title + " Configuration Reference Index");
        WriteBodyHeader(configIndex, product.title + "&nbsp;Configuration&nbsp;Reference", "Index");
        configIndex += "<UL>";
        // A section without a name is skipped because its name forms the file name
        // config-<name>.html and the link text.
        if (CXMLElement* config = root_->FindChild("config"))
            for (CXMLElement* section = config->FindChild("section"); section; section = section->Next("section"))
                if (!Attribute(section, "name").empty())
                    WriteSectionPage(contentsOut, configIndex, section);
        configIndex += "</UL>";
        FinishPage(configIndex, "hlp/config-index.html");
    }

    if (compiled) {
        // One folder is still open here, Configuration for the administration guide or User Guide
        // for the other. Closing it makes the licences a sibling, and the closing tag after them
        // ends the list that WriteContentsHead opened.
        contents += "</UL>";
        AddLicences(contents);
        contents += "</UL>";
        FinishPage(contents, "hlp/Table of Contents.hhc");
        // Each keyword becomes one object: its first Name is the keyword, followed by a Name and
        // Local pair for each recorded page. A keyword with two pairs therefore gives three Name
        // and two Local parameters.
        for (const KeywordEntry& entry : keywords_) {
            keywordPage += "<LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + entry.first + "\">\r\n";
            for (const auto& [title, file] : entry.second)
                keywordPage += "<param name=\"Name\" value=\"" + title + "\">\r\n<param name=\"Local\" value=\"" +
                               file + "\">\r\n";
            keywordPage += "</OBJECT>\r\n";
        }
        keywordPage += "</UL>";
        FinishPage(keywordPage, "hlp/Index.hhk");
        // The two are cleared together because keywordIndex_ holds positions in keywords_;
        // clearing one alone would leave positions that point at nothing or at another word.
        keywords_.clear();
        keywordIndex_.clear();
    }
    ReportMissingFiles();
    return 0;
}

// Starts both sitemap files and leaves the outermost UL open for Generate to close. With contents
// set it also adds the site properties object, which the keyword index goes without. The empty
// heading makes WriteBodyHeader leave out the H1.
void CHelpGenerator::WriteContentsHead(std::string& out, bool contents)
{
    out += "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\"><html>\n";
    out += "<head>\n";
    out += "<META HTTP-EQUIV=\"Content-Type\" Content=\"text/html; charset=Windows-1252\">";
    out += "<meta name=\"GENERATOR\" content=\"Microsoft&reg; HTML Help Workshop 4.1\"><!-- Sitemap 1.0 -->";
    out += "<LINK type=text/css  rel=stylesheet href=\"";
    ResolveHelpFile(out, "style.css");
    out += "\"></head>\n";
    WriteBodyHeader(out, "", "");
    if (contents)
        out += "<OBJECT type=\"text/site properties\"><param name=\"ImageType\" value=\"Folder\"></OBJECT>";
    out += "<UL>";
}

// Writes default.htm, the default topic named in the project, and puts the first entries into
// contents. It links to admin-index.html by its fixed name, although Generate writes that page
// later.
void CHelpGenerator::WriteWelcome(std::string& contents)
{
    const std::string& title = product_.title;
    std::string page;
    WriteHead(page, title + " Help");
    WriteBodyHeader(page, title + " Help", "<CENTER>Welcome</CENTER>");
    page += "<CENTER><IMG SRC=\"logo.gif\"></CENTER>";
    page += "<CENTER><P>Please select the area for which you need assistance:</P></CENTER>";
    page += "<CENTER><TABLE BORDER=0 CELLSPACING=0 CELLPADDING=0 WIDTH=100%>";
    const std::pair<std::string, std::string> topics[] = {
        {"gettingstarted.html", "Getting Started"},
        {"downloading.html", "Downloading the product or product updates"},
        {"installing.html", "Installing the product or product updates"},
        {"running.html", "Running " + title},
        {"configuring.html", "Configuring " + title},
        {"admin-index.html",
         guide_ ? "Administration using the Windows Graphical User Interface" : "The User Interface"},
        {"config-index.html", "Configuration by directly editing the " + title + " configuration file"},
    };
    bool first = true;
    for (const auto& [file, text] : topics) {
        page += first ? "<TR><TD WIDTH=40%></TD><TD  VALIGN=center ><IMG VALIGN=center SRC=\""
                      : "<TR><TD></TD><TD VALIGN=center ><IMG VALIGN=center  SRC=\"";
        // The link is appended straight to the page, so this call has to stand between the opening
        // and the closing quote of SRC.
        ResolveHelpFile(page, "bullet.gif");
        page += "\"></TD><TD VALIGN=center ><A HREF=\"" + file + "\">" + text + "</A>";
        page += first ? "</TD><TD ></TD></TR>" : "</TD><TD></TD></TR>";
        first = false;
        // Images are checked only for topics already present in the help folder.
        if (IsRegularFile("hlp/" + file))
            CheckPageImages(file);
    }
    page += "</TABLE></CENTER>";
    page += "<BR><BR><CENTER><P><A HREF=\"" + product_.homeLink + "/" + product_.shortName + "/\">" + title +
            " on the web</A></P></CENTER>";
    FinishPage(page, "hlp/default.htm");

    help::SitemapEntry(contents, "Welcome", "default.htm");
    const std::pair<const char*, const char*> statics[] = {
        {"Getting Started", "gettingstarted.html"}, {"Downloading", "downloading.html"},
        {"Installing", "installing.html"},          {"General Configuration", "configuring.html"},
        {"Running", "running.html"},
    };
    for (const auto& [name, file] : statics)
        help::SitemapEntry(contents, name, file);
}

// Reads the list of hand-written pages and adds one folder per group. If the file cannot be read
// or parsed, or has no documentation/pages element, contents stays unchanged and the run
// continues.
void CHelpGenerator::AddIndexGroups(std::string& contents, const char* indexFile)
{
    // The pointer owns the text that was read. Being declared before the document, it is also
    // destroyed after it.
    std::unique_ptr<CStr> text(ReadFileData(indexFile, nullptr, nullptr));
    CXMLDocument document;
    if (!text || document.Parse(text->length, text->data, nullptr) != kXMLParsed || !document.root)
        return;
    CXMLElement* pages = document.root->FindChild("documentation");
    pages = pages ? pages->FindChild("pages") : nullptr;
    if (!pages)
        return;
    // Looks in hlp/ first and in hlp/shared/ second, so a page in the help folder wins over a
    // shared one of the same name. A faq.html found only in the shared folder gives the value
    // shared\faq.html. If neither has it, a box says so and the empty result leaves the entry
    // without a link.
    auto local = [&](const std::string& file) -> std::string {
        if (IsRegularFile("hlp/" + file))
            return "<param name=\"Local\" value=\"" + file + "\">";
        if (IsRegularFile("hlp/shared/" + file))
            return "<param name=\"Local\" value=\"shared\\" + file + "\">";
        const std::string notice = "Page " + file + " missing ";
        ShowMessageBox(nullptr, kBoxError, "Help", notice.c_str(), nullptr);
        return "";
    };
    for (CXMLElement* group = pages->FindChild("group"); group; group = group->Next("group")) {
        CXMLElement* firstPage = group->FindChild("page");
        contents += "<LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + Attribute(group, "name") + "\">";
        // The folder itself opens the first page of its group, and that page is listed again as
        // the first child below. A group without pages still gets a folder, with no link and an
        // empty list.
        if (firstPage)
            contents += local(Attribute(firstPage, "file"));
        contents += "<param name=\"ImageNumber\" value=\"1\"></OBJECT><UL>";
        for (CXMLElement* page = firstPage; page; page = page->Next("page")) {
            const std::string file = Attribute(page, "file");
            const std::string localParam = local(file);
            contents += "<LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + Attribute(page, "name") +
                        "\">" + localParam + "</OBJECT>\r\n";
            CheckPageImages(file);
        }
        contents += "</UL>";
    }
}

// Opens and closes its own folder, so the nesting of contents is the same before and after the
// call.
void CHelpGenerator::AddLicences(std::string& contents)
{
    OpenFolder(contents, "Third Party Licenses");
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // The error_code forms keep a missing or unreadable licence folder from throwing; the loop
    // then ends and the contents folder stays empty or partly filled.
    for (std::filesystem::directory_iterator it("../../shared/docs/licenses", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind))
            files.push_back(it->path());
    }
    // Directory iteration has no defined order, so sorting keeps the contents the same from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        CopyFileWithOptions(path.c_str(), ("hlp/" + name).c_str(), 1, 1, 1, 0);
        // The entry is named by the part before the first dot: zlib.txt shows as zlib, and a name
        // without a dot is shown whole.
        help::SitemapEntry(contents, name.substr(0, name.find('.')), name, 17);
    }
    contents += "</UL>";
}

// Written in both modes, since Generate calls it before it looks at compiled. The paths are put
// together with backslashes from the base folder and the short name, whatever the platform.
void CHelpGenerator::WriteConverterProject()
{
    const std::string& shortName = product_.shortName;
    // The returned buffer belongs to this method, so it is copied into a string and freed at once;
    // a null result counts as an empty base.
    char* baseCopy = GetBaseDir();
    const std::string base = baseCopy ? baseCopy : "";
    std::free(baseCopy);
    const std::string lines[] = {
        "[VAR]", "varPageCaption=" + product_.title + " Online Help", "varContentswidth=200", "varContents=Contents",
        "varIndex=Index", "varHomeCap=Home", "varHomeUrl=" + product_.homeLink, "", "[OPTIONS]",
        "Template=C:\\Program Files\\A!K Research Labs\\chm2web\\Templates\\windows-silver.cwtpl", "ConvertStyle=0",
        "HelpSrcFolder=", "AddAklabsLink=0", "ContentsDoNotWrap=0", "ContentsSmallFont=1",
        "Keywords=online documentation, web online help, web help, chm2web", "ContentsSplit=1", "ContentsSplitLn=40",
        "AccCharsConvert=0", "UseOriginalStyles=0", "AddToStyleSheet=h1,h2,h3,h4 { color: #SCHEMECOLOR4# }",
        "SEOptimization=1", "AutoOpenFrameset=0", "ChangeCase=1", "", "[MAIN]",
        "SourceFile=" + std::string(base) + "\\products\\tarnwick\\" + shortName + "\\hlp\\" + shortName + ".chm",
        "TargetFolder=" + std::string(base) + "\\products\\tarnwick\\website\\live\\" + shortName + "\\help",
        "IndexFileName=index.html", "", "[OPTIONS.ADV]", "ppPagePreprocessing=0", "ppRemoveAllBefore=0",
        "ppRemoveAllAfter=0", "ppRemoveAllBeforeRE=0", "ppRemoveAllAfterRE=0", "ppRemoveAllBeforeExp=<HR",
        "ppRemoveAllAfterExp=", "ppRemoveAllBeforeIncl=0", "ppRemoveAllAfterIncl=0",
        "ppAddHeaderCode=<b>page header</b>", "ppAddFooterCode=<b>page footer</b>", "ppAddHeader=0", "ppAddFooter=0",
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    WriteFile("./hlp/" + shortName + ".chm2web", text);
}

// Success is judged by the presence of the .chm file afterwards, not by the exit code, which is
// received but not looked at.
int CHelpGenerator::Compile(const char* shortName)
{
    const std::string help = std::string("hlp/") + shortName + ".chm";
    // A help file left from an earlier run would make a failed compile look successful, so it is
    // removed first.
    std::remove(help.c_str());
    SleepMs(50);
    // chmcmd writes the compiled file beside the project, in its own folder.
    CSZList arguments;
    arguments.AddCopy("-c");
    // The shell takes the argument after the script as $0, so the short name reaches chmcmd as a
    // quoted parameter and is not pasted into the script text. The cd affects the child shell
    // alone; this process keeps its folder, which the relative check below relies on.
    arguments.AddCopy("cd hlp && exec chmcmd \"$0.hhp\" >/dev/null");
    arguments.AddCopy(shortName);
    int32_t exitCode = 0;
    RunProcess("/bin/sh", &arguments, &exitCode, 0, nullptr);
    return IsRegularFile(help) ? 1 : 0;
}

// Passes no index file because Generate reads it only in compiled mode.
int GenerateHtmlPages(CXMLElement* descriptorRoot, const CHelpProduct& product)
{
    CHelpGenerator generator;
    generator.SetSource(descriptorRoot, 1);
    return generator.Generate(product, nullptr, 0);
}

// The result of Generate is not used, as it is 0 in all cases; the caller learns the outcome from
// Compile.
int GenerateHtmlHelp(CXMLElement* descriptorRoot, const CHelpProduct& product, int guide, const char* indexFile)
{
    CHelpGenerator generator;
    generator.SetSource(descriptorRoot, guide);
    generator.Generate(product, indexFile, 1);
    return generator.Compile(product.shortName.c_str());
}

// Mirrors the file names given by WriteSheet and WritePage, so a change there must be repeated
// here. For abc, Users and edit the topic is .\hlp\abc.chm::/admin-Users-edit.html, where edit
// stands for the uid of the page, not its name. Null and empty arguments are treated alike.
std::string HelpTopic(const char* shortName, const char* sheet, const char* page)
{
    std::string topic = std::string(".\\hlp\\") + (shortName ? shortName : "") + ".chm";
    const bool hasSheet = sheet && *sheet, hasPage = page && *page;
    if (hasSheet && hasPage)
        topic += std::string("::/admin-") + sheet + "-" + page + ".html";
    else if (hasSheet || hasPage)
        topic += std::string("::/admin-") + (hasSheet ? sheet : page) + ".html";
    return topic;
}

// The box appears in both cases; useApi changes nothing but the result.
int OpenHelp(const char* shortName, const char* sheet, const char* page, int useApi)
{
    const std::string text = HelpTopic(shortName, sheet, page) + ": the help viewer is not available on this platform";
    ShowMessageBox(nullptr, kBoxInformation, "Help", text.c_str(), nullptr);
    return useApi ? kCoreFailed : kCoreOk;
}
