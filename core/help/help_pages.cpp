// The sheet, page and configuration section pages of the help.
#include "core/help/help_generator.h"

#include "core/help/help_text.h"
#include "core/logs/message_box.h"
#include "foundation/text/string_replace.h"

#include <filesystem>
#include <fstream>

using help::Attribute;
using help::Description;

// Turns sheets, pages and configuration sections into one HTML file each. WriteSheet builds the
// page of a sheet and calls WritePage for each child, which adds a table row to that page and
// writes a file of its own; WriteSectionPage does the same work for a configuration section
// without children pages. Parameters are rendered by WriteParameters, and each text is closed and
// saved by FinishPage. A null contents pointer means no contents entries. The file names set here
// are the ones the index pages, the contents and HelpTopic refer to.
void CHelpGenerator::WriteSheet(std::string* contents, std::string& adminIndex, CXMLElement* sheet)
{
    const std::string name = Attribute(sheet, "name");
    const std::string file = "admin-" + name + ".html";
    const std::string title = product_.title + GuideText() + " - " + name + " Pages";
    if (contents)
        help::SitemapEntry(*contents, name, file, 1);
    adminIndex += "<LI><A HREF=\"" + file + "\">" + name + " Pages</A>";

    std::string page;
    WriteHead(page, title);
    WriteBodyHeader(page, title, name);
    const std::string description = Description(sheet);
    if (!description.empty())
        page += "<P>" + description + "</P>";
    AddKeywords(title, file, title);
    WriteParameters(title, file, sheet, nullptr, page, 0);
    page += "<P>The following pages are found in this section:</P>";
    page += "<CENTER><TABLE BORDER=0 CELLSPACING=0 CELLPADDING=0 WIDTH=100%>";
    if (contents)
        *contents += "<UL>\r\n";
    for (CXMLElement* child = sheet->FindChild("page"); child; child = child->Next("page"))
        WritePage(contents, sheet, page, child);
    if (contents)
        *contents += "</UL>\r\n";
    page += "</TABLE></CENTER>";
    FinishPage(page, "hlp/" + file);
}

// Works on two texts at once: sheetText, the caller's unfinished page, receives a table row
// linking here, while text becomes the page's own file. The caller must have opened the table and
// closes it after the last page.
void CHelpGenerator::WritePage(std::string* contents, CXMLElement* sheet, std::string& sheetText, CXMLElement* page)
{
    const std::string sheetName = Attribute(sheet, "name");
    const std::string pageName = Attribute(page, "name");
    const std::string uid = Attribute(page, "uid");
    const std::string file = "admin-" + sheetName + "-" + uid + ".html";
    const std::string title = product_.title + GuideText() + " - " + sheetName + " - " + pageName;
    // The insert stands first so that the file is recorded even without contents. A page that
    // turns up again gets no second contents entry, but its row and its file are still written.
    if (writtenPages_.insert(file).second && contents)
        help::SitemapEntry(*contents, sheetName + " - " + pageName, file);

    sheetText += "<TR><TD WIDTH=25%></TD><TD  ALIGN=right VALIGN=center WIDTH=64><IMG VALIGN=center SRC=\"";
    ResolveHelpFile(sheetText, "bullet.gif");
    sheetText += "\"></TD><TD ALIGN=left VALIGN=center ><A HREF=\"" + file + "\">" + sheetName + " - " + pageName +
                 "</A></TD><TD ></TD></TR>";

    std::string text;
    WriteHead(text, title);
    WriteBodyHeader(text, title, pageName);
    text += "<DL>";
    const std::string description = Description(page);
    if (!description.empty())
        text += "<P>" + description + "</P>";
    // A page without a description element passes null here, which WriteSubsections accepts.
    WriteSubsections(page->FindChild("description"), text);
    AddKeywords(title, file, title);
    if (!uid.empty()) {
        // Colons in the uid become underscores in the picture's name: net:dns is looked up as
        // net_dns.png.
        const std::string shot = ReplaceAll(uid, ":", "_");
        text += "<IMG SRC=\"";
        ResolveHelpFile(text, shot + ".png");
        text += "\">";
    } else {
        const std::string notice = "Page " + pageName + " missing UID required for screenshot";
        ShowMessageBox(nullptr, kBoxError, "Help", notice.c_str(), nullptr);
    }
    WriteParameters(title, file, page, nullptr, text, 0);
    for (CXMLElement* group = page->FindChild("group"); group; group = group->Next("group")) {
        if (!IsVisible(group))
            continue;
        // The group is rendered into its own buffer first, so a heading is written only when its
        // parameters produced something; a group with none leaves no trace in the page or the
        // keywords.
        std::string groupText;
        if (WriteParameters(title, file, group, nullptr, groupText, 0) > 0 && !groupText.empty()) {
            const std::string groupName = Attribute(group, "name");
            text += "<H4><FONT SIZE=+1>&nbsp;&nbsp;&nbsp;" + groupName + "</FONT></H4>";
            text += "<DL>" + help::ChildText(group, "description") + groupText + "</DL><BR>";
            AddKeywords(title, file, groupName);
        }
    }
    text += "</DL><BR>";
    FinishPage(text, "hlp/" + file);
}

// Writes config-<name>.html and adds its link to the configuration index. The caller passes only
// sections with a name.
void CHelpGenerator::WriteSectionPage(std::string* contents, std::string& configIndex, CXMLElement* section)
{
    const std::string name = Attribute(section, "name");
    const std::string file = "config-" + name + ".html";
    if (contents)
        help::SitemapEntry(*contents, "[" + name + "]", file, 41);
    configIndex += "<LI><A HREF=\"" + file + "\">[" + name + "]</A>";

    const std::string title = product_.title + " Configuration Reference - " + name + " Section";
    const std::string runningHead = product_.title + "&nbsp;Configuration&nbsp;Reference [" + name + "]";
    std::string page;
    WriteHead(page, title);
    WriteBodyHeader(page, runningHead, "[" + name + "]");
    const std::string description = Description(section);
    if (!description.empty())
        page += "<P>" + description + "</P>";
    // The introduction and the list appear only when there is a parameter to show, so a section
    // with just a description gets a short page.
    if (section->FindChild("parameter")) {
        page += "<P>The following settings can be used in this section:</p>";
        page += "<DL>";
        const std::string uid = Attribute(section, "uid");
        // The running head, with its nbsp entities, is handed on as the page title, unlike the
        // plain title used in the head.
        WriteParameters(runningHead, file, section, uid.c_str(), page, 1);
        page += "</DL><BR>";
    }
    FinishPage(page, "hlp/" + file);
}

void CHelpGenerator::WriteSubsections(CXMLElement* element, std::string& out)
{
    if (!element)
        return;
    for (CXMLElement* sub = element->FindChild("subsection"); sub; sub = sub->Next("subsection")) {
        if (!IsVisible(sub))
            continue;
        const std::string title = Attribute(sub, "title");
        if (!title.empty())
            out += "<BR><B>" + title + "</B></BR></BR>";
        out += "<P>" + help::OwnText(sub) + "</P>";
        for (CXMLElement* step = sub->FindChild("imgstep"); step; step = step->Next("imgstep")) {
            out += "<TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0 WIDTH=100%><TR><TD>";
            const std::string image = Attribute(step, "image");
            // With an image the row gets two cells, picture and text; without one the text goes
            // into the first cell. Either way one cell is open when the text is added, and the
            // closing tags after it fit both cases.
            if (!image.empty()) {
                out += "<IMG SRC=\"";
                ResolveHelpFile(out, image);
                out += "\" BORDER=\"0\"></TD><TD>";
            }
            out += help::OwnText(step) + "</TD></TR></TABLE>";
        }
    }
}
