// The documentation of one element's parameters: title, description, the
// tables of list controls, type, range, options, example, default and links.
#include "core/help/help_generator.h"

#include "core/config/config_param.h"
#include "core/help/help_text.h"
#include "foundation/text/string_replace.h"
#include "foundation/text/string_trim.h"

#include <algorithm>
#include <strings.h>
#include <utility>
#include <vector>

using help::Attribute;

namespace {

// A std::string must not be built from a null pointer, so lookup results pass through here and
// null becomes the empty string.
std::string Text(const char* text)
{
    return text ? text : "";
}

// Compares without regard to case, so control and type names match however the descriptor spells
// them: "HtmlEditor" equals "htmleditor".
bool Same(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Leaves ampersands as they are, so an entity already present in the text still shows as its
// character. The order of the two replacements is free, since neither inserts an angle bracket.
std::string Escaped(std::string text)
{
    return ReplaceAll(ReplaceAll(std::move(text), "<", "&lt;"), ">", "&gt;");
}

// Splits at separators; double quotes group a part and stay in it.
std::vector<std::string> Split(const std::string& text, const char* separators)
{
    // Starting with one part means that empty text gives one empty part, so callers may take
    // front() unchecked but cannot detect empty text by the size. Neighbouring separators give
    // empty parts too: "a, b" split at comma and blank yields "a", "" and "b".
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : text) {
        // The flag flips before the separator test, so a separator right after a closing quote
        // splits again. An unclosed quote keeps the rest of the text in one part.
        if (c == '"')
            quoted = !quoted;
        if (!quoted && std::strchr(separators, c))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The name with record numbers shown as an italic x (and y).
std::string RecordName(std::string name, bool numbered, bool subnumbered, const std::string& x, const std::string& y)
{
    if (!numbered)
        return name;
    // Both spellings become "%d" first, so that the loop has a single two-character mark to look
    // for.
    name = ReplaceAll(std::move(name), "%ld", "%d");
    bool first = true;
    // The search goes on behind the inserted value, so the value itself is not scanned. With x "3"
    // and y "0", "List%dItem%d" becomes "List3Item0" when subnumbered and "List3Item3" otherwise.
    for (size_t at = name.find("%d"); at != std::string::npos; at = name.find("%d", at)) {
        const std::string& value = first || !subnumbered ? x : y;
        name.replace(at, 2, value);
        at += value.size();
        first = false;
    }
    return name;
}

// Blanks that do not break keep a button or menu label on one line in its table cell.
std::string Blanks(std::string text)
{
    return ReplaceAll(std::move(text), " ", "&nbsp;");
}

// One entry of the expression table that WriteDefinition prints for the "expeditor" control.
struct ExpressionKind {
    const char* kind;
    const char* description;
    // Each note gets a row of its own below the description, behind a blank first cell.
    std::vector<const char*> notes;
};

// The texts go into the page as they stand, without Escaped, because some hold tags and links. A
// literal angle bracket therefore has to be written as an entity here.
const ExpressionKind kExpressionKinds[] = {
    {"sub", "Case insensitive substring", {"Example sub(mail) matches the phrase \"Send the mailing list\""}},
    {"SUB", "Case sensitive substring", {"Example SUB(mail) does not match the phrase \"Mail server\""}},
    {"cmp", "Case insensitive exact match", {"Example cmp(mail) matches ONLY the entire exact string \"mAil\""}},
    {"CMP", "Case sensitive exact match", {"Example CMP(mail) matches ONLY the entire exact string \"mail\""}},
    {"word",
     "Case insensitive word match",
     {"Example word(mail) does not match the phrase \"mailing list\" but does match \"the mailing list mail\""}},
    {"WORD",
     "Case sensitive word match",
     {"Example WORD(Mail) does not match the phrase \"the mail\" but does match \"Mail arrived\""}},
    {"wild",
     "Case insensitive wild match",
     {"Example wild(*v?agra*) matches the phrase \"Tarnwick does not ship v1agra\"",
      "<b>Note</b> the * wrappers round wildcard expressions, you can also do wild(Start*) to match the phrase "
      "\"Start of the content\" but not match \"the content starts here\""}},
    {"WILD",
     "Case sensitive wild match",
     {"Example WILD(*v?agra*) does not match the phrase \"Tarnwick does not ship V1agra\"",
      "<b>Note</b> the * wrappers round wildcard expressions, you can also do WILD(*End) to match the phrase "
      "\"The content End\" but not match \"the content ends here\""}},
    {"reg",
     "Regular expression",
     {"Specify as \"reg(expression)\"",
      "Examples can be found at the website<br/><a href=\"https://www.regular-expressions.info/\" "
      "target=\"wndRegexp\">www.regular-expressions.info</a>"}},
    {"REG",
     "Case sensitive regular expression",
     {"Specify as \"REG(expression)\"",
      "Examples can be found at the website<br/><a href=\"https://www.regular-expressions.info/\" "
      "target=\"wndRegexp\">www.regular-expressions.info</a>"}},
    {"BOOL",
     "Boolean expression",
     {"Specify as \"BOOL(expression)\"",
      "Example BOOL(wild *viagra* AND wild *ph?rm?cy*) must match both wild matches to be considered an overall "
      "match. Brackets may be used.",
      "<b>Note</b> the lack of brackets around the inner expression matches, wild(*exp*) -&gt; wild *exp* as "
      "brackets allow nested clauses in a BOOL expression"}},
};

// Each row holds the alternative text, the picture file and the description, in the order in which
// WriteProperties reads them by index.
const char* const kHtmlControls[][3] = {
    {"Bold", "htmlbold.gif", "Make selection bold"},
    {"Italic", "htmlitalic.gif", "Make selection italicised"},
    {"Underline", "htmlunderline.gif", "Make selection underlined"},
    {"Strike Thru", "htmlstrike.gif", "Strike through selected text"},
    {"Image", "htmlimage.gif", "Insert an image"},
    {"Undo", "htmlundo.gif", "Undo the last action"},
    {"Redo", "htmlredo.gif", "Redo the last action"},
    {"Hyperlink", "htmlhref.gif", "Make the selected text into a hyperlink (href)"},
    {"Font", "htmlfont.gif", "Modify the selected text font"},
    {"Horizontal Rule", "htmlhr.gif", "Insert a horizontal rule"},
};

// An option's, icon's or title's description in a table.
std::string ItemDescription(CXMLElement* item, const char* fallback)
{
    std::string text = help::ChildText(item, "description");
    // A non-empty "description" child wins. Otherwise a null fallback means the element's own
    // text, as for icons and titles, while a name means that child, as "hint" does for button and
    // menu options.
    if (text.empty())
        text = fallback ? help::ChildText(item, fallback) : help::OwnText(item);
    return std::string(TrimmedView(text));
}

}  // namespace

// Walks the element's direct "parameter" children in order and appends one entry for each that
// passes the filter: title, description, list tables, properties, import notes and subsections.
// Returns the number of entries, so 0, also the result for a null element, means that out was left
// unchanged.
int32_t CHelpGenerator::WriteParameters(const std::string& pageTitle, const std::string& pageFile,
                                        CXMLElement* element, const char* sectionUid, std::string& out, int mode)
{
    int32_t documented = 0;
    // Mode 0 is the interface view: it sets the page flag for the lookups and adds the import
    // notes. WriteProperties derives the same flag from mode, so the two must stay in step or an
    // entry's title and properties could come from different lookups.
    const int usePage = mode == 0;
    for (CXMLElement* parameter = element ? element->FindChild("parameter") : nullptr; parameter;
         parameter = parameter->Next("parameter")) {
        const std::string uid = Attribute(parameter, "uid");
        CConfigParam param(parameter, root_, uid.c_str(), sectionUid, 0);
        const std::string name = Text(param.GetAttribute("name", usePage));
        const std::string control = Text(param.GetChildText("control", usePage));
        // Skipped before anything is written or counted, so such a parameter leaves neither a
        // title nor an anchor to link to.
        if (name.empty() || !IsVisible(parameter) || Same(control, "statictext") || Same(control, "flagswitch"))
            continue;
        ++documented;
        const bool numbered = Text(param.GetAttribute("numbered", usePage)) == "true";
        // A second number makes sense only beside a first one, so "subnumbered" is ignored unless
        // "numbered" is also "true".
        const bool subnumbered = numbered && Text(param.GetAttribute("subnumbered", usePage)) == "true";

        // The uid becomes the anchor that the "See Also" links of WriteProperties point to. The x
        // and y values close the bold text and open it again around the italics, so the tags stay
        // paired wherever the number stands in the name.
        out += "<DT><A NAME=\"" + uid + "\"/><FONT CLASS=data><B>" +
               RecordName(name, numbered, subnumbered, "</B><I>x</I><B>", "</B><I>y</I><B>") + "</B></FONT></DT>";
        AddKeywords(pageTitle, pageFile, name);
        std::string description = Text(param.GetChildText("description", usePage));
        if (description.empty())
            description = Text(param.GetChildText("hint", usePage));
        // The description opens the entry's "<DD>"; without one the import
        // notes open it, and it is closed only when opened.
        bool ddOpen = !description.empty();
        if (ddOpen)
            out += "<DD>" + description;

        CXMLElement* rightList = param.FindElement("rightlist", usePage, kXMLChildren);
        // A right list marks a control made of two lists. The left list is looked up only then,
        // and its definition replaces the parameter's own; without a right list the parameter's
        // own definition is used.
        CXMLElement* leftList = rightList ? param.FindElement("leftlist", usePage, kXMLChildren) : nullptr;
        CXMLElement* definition = rightList ? (leftList ? leftList->FindChild("definition") : nullptr)
                                            : param.FindElement("definition", usePage, kXMLChildren);
        if (definition) {
            WriteDefinition(pageTitle, definition, parameter, control.c_str(), out);
            // The right list is written as a second entry with its own title, anchor and keywords,
            // after the left one's table. Its description and definition are each optional. This
            // is reached only when the left list has a definition.
            if (rightList) {
                const std::string label = help::ChildText(rightList, "label");
                out += "<DT><B><A NAME=\"" + label + "\"/><FONT CLASS=data>" + label + "</FONT></B></DT>";
                AddKeywords(pageTitle, pageFile, label);
                const std::string rightDescription = help::Description(rightList);
                if (!rightDescription.empty())
                    out += "<DD>" + rightDescription;
                if (CXMLElement* rightDefinition = rightList->FindChild("definition"))
                    WriteDefinition(pageTitle, rightDefinition, parameter, control.c_str(), out);
            }
        }
        // The properties follow the list tables, so the description and controls come before type,
        // range and default.
        WriteProperties(parameter, sectionUid, mode, out);

        if (CXMLElement* import = mode == 0 ? param.FindElement("import", usePage, kXMLChildren) : nullptr) {
            ddOpen = true;
            out += "<DD><B>Importing data</B><BR><BR>Press the import button, also shown as >> when the interface is "
                   "small, to import data into the list.";
            const std::vector<std::string> files = Split(Attribute(import, "files"), "|");
            // The attribute is tested rather than the vector, because Split returns one empty part
            // for empty text and files is therefore never empty.
            if (!Attribute(import, "files").empty()) {
                out += "The following file types are supported:<BR><BR>";
                // The parts come in pairs and only the first of each pair is shown: "A|B|C|D"
                // lists A and C.
                for (size_t i = 0; i < files.size(); i += 2)
                    out += "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;" + files[i] + "<BR>";
            }
            out += "The data should be separated by commas, tab characters or newlines. <BR>";
            const std::string validation = Attribute(import, "validation");
            // A lone "*" matches anything, so it is treated like no validation and no sentence is
            // written.
            if (!validation.empty() && validation != "*")
                out += "Each data entry must match the validation wildcard '" + validation +
                       "'. Entries that do not match will be discarded. <BR>";
            out += "Duplicate entries are not imported more than once.";
        }
        // Subsections go in before the closing tag, so that they stay inside the entry's
        // description block.
        WriteSubsections(param.FindElement("description", usePage, kXMLChildren), out);
        if (ddOpen)
            out += "</DD>";
    }
    return documented;
}

// Appends the tables that explain a list control. A "popupbutton" gets just the pages of its
// sheet; other kinds get one outer table whose rows depend on the kind and on which of "icons",
// "headings" and "actions" the definition has. With none of these the table is empty.
void CHelpGenerator::WriteDefinition(const std::string& pageTitle, CXMLElement* definition, CXMLElement* parameter,
                                     const char* control, std::string& out)
{
    const std::string kind = control ? control : "";
    if (Same(kind, "popupbutton")) {
        // Each page gets its own table, since WritePage is called between the opening and closing
        // table tags. A definition without a sheet adds nothing.
        if (CXMLElement* sheet = definition->FindChild("sheet"))
            for (CXMLElement* page = sheet->FindChild("page"); page; page = page->Next("page")) {
                out += "<TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0>";
                WritePage(nullptr, sheet, out, page);
                out += "</TABLE>";
            }
        return;
    }
    out += "<TABLE>\r\n";
    if (Same(kind, "expeditor")) {
        out += "<TR><TD VALIGN=top WIDTH=200>Expression types:</TD><TD VALIGN=top><table>";
        for (const ExpressionKind& row : kExpressionKinds) {
            out += std::string("<tr><td><b>") + row.kind + "</b></td><td>" + row.description + "</td></tr>";
            for (const char* note : row.notes)
                out += std::string("<tr><td>\t\t</td><td>") + note + "</td></tr>";
        }
        out += "</table></TD></TR>";
    }
    if (CXMLElement* icons = definition->FindChild("icons")) {
        out += "<TR><TD VALIGN=top WIDTH=200>";
        bool first = true;
        for (CXMLElement* icon = icons->FindChild("icon"); icon; icon = icon->Next("icon")) {
            // The first icon closes the left cell and opens the right one under the key's label;
            // later icons only need a line break. The row end after the loop closes whichever cell
            // is open.
            out += first ? "Icon key:</TD><TD VALIGN=top>" : "<BR>";
            first = false;
            out += "<IMG SRC=\"";
            ResolveHelpFile(out, Attribute(icon, "name"));
            out += "\">&nbsp;-&nbsp;" + ItemDescription(icon, nullptr);
        }
        out += "</TD></TR>\r\n";
    }
    if (CXMLElement* headings = definition->FindChild("headings")) {
        out += "<TR><TD VALIGN=top WIDTH=200>";
        CXMLElement* first = headings->FindChild("title");
        // The first title decides for the whole table: when its text and "name" together are only
        // white space, no heading is listed, even if later titles have text. The row opened above
        // is closed in either case.
        if (first && !TrimmedView(help::OwnText(first) + Attribute(first, "name")).empty()) {
            out += "Column Headings:<BR>(Click the heading to sort by the column)</TD><TD VALIGN=top><TABLE BORDER=0 "
                   "CELLPADDING=0 CELLSPACING=0><TR><TD>";
            for (CXMLElement* title = first; title; title = title->Next("title")) {
                // The first title's row was already opened together with the table, so only later
                // ones open their own.
                if (title != first)
                    out += "<TR><TD>";
                out += "<B>" + Attribute(title, "name") + "</B></TD><TD>" + ItemDescription(title, nullptr);
                out += title == first ? "</TD></TR>" : "</TD></TR>\r\n";
            }
            out += "</TABLE>\r\n";
        }
        out += "</TD></TR>\r\n";
    }
    if (CXMLElement* actions = definition->FindChild("actions")) {
        // A first pass finds out which of the two tables is needed, so that no heading appears
        // above an empty table. The presence of the attribute counts, not its value, and an option
        // with both "button" and "menu" is listed in both tables.
        bool buttons = false, menus = false;
        for (CXMLElement* option = actions->FindChild("option"); option; option = option->Next("option")) {
            buttons |= option->GetAttribute("button") != nullptr;
            menus |= option->GetAttribute("menu") != nullptr;
        }
        if (buttons) {
            out += "<TR><TD VALIGN=top WIDTH=200>Buttons:<BR>(Underneath control)</TD><TD VALIGN=top><TABLE BORDER=0 "
                   "CELLPADDING=0 CELLSPACING=0>";
            for (CXMLElement* option = actions->FindChild("option"); option; option = option->Next("option")) {
                if (!option->GetAttribute("button"))
                    continue;
                out += "<TR><TD>";
                const std::string icon = Attribute(option, "icon");
                if (!icon.empty()) {
                    out += "<img src=\"";
                    ResolveHelpFile(out, icon);
                    out += "\">&nbsp;";
                }
                out += "<B>" + Blanks(Attribute(option, "button")) + "</B></TD><TD>" + ItemDescription(option, "hint") +
                       "</TD></TR>\r\n";
                // The opened pages form a separate row, so this has to come after the button's own
                // row is closed.
                if (option->GetAttribute("entryviewer"))
                    WriteOpenedPages(definition, option->GetAttribute("entryviewer"), out);
            }
            out += "</TABLE>\r\n</TD></TR>\r\n";
        }
        if (menus) {
            out += "<TR><TD VALIGN=top WIDTH=200>Context Menu:<BR>(Right click selected items)</TD><TD "
                   "VALIGN=top><TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0>";
            // Only top-level options are tested for "menu" here; WriteMenuOption takes care of
            // their submenus by itself.
            for (CXMLElement* option = actions->FindChild("option"); option; option = option->Next("option"))
                if (option->GetAttribute("menu"))
                    WriteMenuOption(option, definition, out);
            out += "</TABLE>\r\n</TD></TR>\r\n";
        }
    }
    if (Same(kind, "emailstorelist") || Same(kind, "junkstorelist")) {
        // This help is the same for both store lists and is fixed text, so it needs nothing from
        // the definition.
        out += "<TR><TD VALIGN=top WIDTH=200>List controls:</TD><TD VALIGN=top><p>"
               "Use the &lt;&lt; and &gt;&gt; to navigate between pages of email<br/>Use the droplist to select to "
               "show a larger number of email.<br/>"
               "Press the refresh button to update the displayed list with your new settings<br/>"
               "You can select whether to show All email, Active email or Deleted email<br/>"
               "Type an expression into the custom filter box to search for matching email, like *@example.com to "
               "show email from one domain or *phrase* to find a phrase<br/>"
               "or use exact matching like action=blocked+marked to display those with the action column showing "
               "marked and blocked email<br/>"
               "Use match<50% to show all email with a score less than 50% or match34-56% to show those in a "
               "specific range or match=45% for an exact match<br/>"
               "<b>NOTE:</b> Column sorting only applies to the displayed email.<br/>To sort ALL email be sure to "
               "Show All before sorting by the column heading.<br/></p></TD></TR>";
    }
    out += "</TABLE>\r\n";
}

// Appends a table row with an empty first cell and, in the second, the pages of the entry viewer
// whose "uid" equals viewer, searched in the definition's whole subtree. When the viewer or its
// sheet is not found, the row holds just the lead sentence.
void CHelpGenerator::WriteOpenedPages(CXMLElement* definition, const char* viewer, std::string& out)
{
    out += "<TR><TD></TD><TD VALIGN=center>Clicking this opens the page(s):";
    CXMLElement* element = definition->FindByAttribute("entryviewer", "uid", viewer, kXMLFirstChild, kXMLSubtree);
    if (CXMLElement* sheet = element ? element->FindChild("sheet") : nullptr)
        for (CXMLElement* page = sheet->FindChild("page"); page; page = page->Next("page")) {
            out += "<TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0>";
            WritePage(nullptr, sheet, out, page);
            out += "</TABLE>";
        }
    // WriteMenuOption cuts exactly this ending off the text, so a change here has to be made there
    // too.
    out += "</TD></TR>\r\n";
}

// Writes one context menu option and calls itself for each suboption, so menus of any depth become
// nested tables. Suboptions are written whether or not they carry a "menu" attribute.
void CHelpGenerator::WriteMenuOption(CXMLElement* option, CXMLElement* definition, std::string& out)
{
    out += "<TR><TD><B>" + Blanks(Attribute(option, "menu")) + "</B></TD><TD>" + ItemDescription(option, "hint");
    if (option->FindChild("option")) {
        out += ".&nbsp;Submenu options:<BR><TABLE CELLSPACING=0 CELLPADDING=0 BORDER=0>";
        for (CXMLElement* sub = option->FindChild("option"); sub; sub = sub->Next("option"))
            WriteMenuOption(sub, definition, out);
        out += "</TABLE>";
    }
    out += "</TD></TR>";
    if (const char* viewer = option->GetAttribute("entryviewer")) {
        std::string opened;
        WriteOpenedPages(definition, viewer, opened);
        // The row end is removed because the line after this block writes it again. The text has
        // at least those 12 characters, as WriteOpenedPages appends them on every path, so the
        // subtraction cannot go below zero.
        out += opened.substr(0, opened.size() - std::string("</TD></TR>\r\n").size());
    }
    out += "</TD></TR>\r\n";
}

// Appends the table of a parameter's properties. Mode 1 describes the settings text, with the
// type's name, "name=value" examples and links to related settings; other modes describe the
// interface, with a picture and bare values. Type, range and options need a non-empty type, while
// example and default do not.
void CHelpGenerator::WriteProperties(CXMLElement* parameter, const char* sectionUid, int mode, std::string& out)
{
    const int usePage = mode == 0;
    const std::string uid = Attribute(parameter, "uid");
    CConfigParam param(parameter, root_, uid.c_str(), sectionUid, 0);
    const std::string control = Text(param.GetChildText("control", usePage));
    const std::string type = Text(param.GetChildText("type", usePage));
    // Only the "unitnumber" control has a unit. The leading blank does not break, so a number and
    // its unit stay on one line.
    const std::string unit =
        Same(control, "unitnumber") && param.GetChildText("unit", usePage) ? "&nbsp;" + Text(param.GetChildText("unit", usePage)) : "";
    CXMLElement* allowed = param.FindElement("allowed", usePage, kXMLChildren);

    out += "<TABLE>\r\n";
    if (Same(control, "htmleditor")) {
        out += "<TR><TD VALIGN=top WIDTH=200>HTML controls:</TD><TD VALIGN=top><table>";
        for (const auto& row : kHtmlControls) {
            out += std::string("<tr><td><img alt=\"") + row[0] + "\" src=\"";
            ResolveHelpFile(out, row[1]);
            out += std::string("\"></td><td>") + row[2] + "</td></tr>";
        }
        out += "</table></TD></TR>";
    }
    if (!type.empty()) {
        out += "<TR><TD WIDTH=200>";
        if (mode == 1) {
            out += "Type:</TD><TD>" + type;
        } else if (!control.empty() && !uid.empty()) {
            // Picture files are named after the uid with colons replaced: "a:b" is shown by
            // "a_b.gif".
            const std::string image = ReplaceAll(uid, ":", "_");
            out += "Example interface:</TD><TD><img alt=\"Example Interface\" src=\"";
            ResolveHelpFile(out, image + ".gif");
            out += "\">";
        }
        out += "</TD></TR>";
        if (Same(control, "list") && allowed)
            out += "<TR><TD><FONT CLASS=parampropertytitle>Max Entries:</FONT></TD><TD>" + Attribute(allowed, "max") +
                   "</TD></TR>\r\n";
        // Both limits must be present, since half a range could not be printed. A minimum of 1 and
        // a maximum of 10 give "1 - 10", followed by the unit if there is one.
        if (Same(type, "number") && allowed && allowed->GetAttribute("min") && allowed->GetAttribute("max"))
            out += "<TR><TD><FONT CLASS=parampropertytitle>Range:</FONT></TD><TD>" + Attribute(allowed, "min") +
                   " - " + Attribute(allowed, "max") + unit + "</TD></TR>\r\n";
        if (Same(type, "bool"))
            out += std::string("<TR><TD>Options:</TD><TD>") +
                   (mode == 1 ? "On/Off, True/False, Yes/No, 1/0" : "On/Off") + "</TD></TR>\r\n";
        if (Same(type, "select") && allowed) {
            out += "<TR><TD>Options:";
            const std::string link = Attribute(allowed, "helplink");
            if (!link.empty())
                out += "<BR><A HREF=\"" + link + "\">(More Info)</A>";
            out += "</TD><TD>";
            std::string items;
            // Only the text before the first bar is shown, so "1|Low,2|High" becomes "1, 2". An
            // item without a bar is kept whole, because find then returns npos and substr takes
            // everything. A comma inside double quotes does not split an item.
            for (const std::string& item : Split(help::OwnText(allowed), ","))
                items += (items.empty() ? "" : ", ") + item.substr(0, item.find('|'));
            out += items + "</TD></TR>\r\n";
        }
    }

    std::string example = Text(param.GetChildText("example", usePage));
    // Without an example the default value serves as one.
    if (example.empty())
        example = Text(param.GetChildText("default", usePage));
    const bool numbered = Text(param.GetAttribute("numbered", usePage)) == "true";
    const bool subnumbered = numbered && Text(param.GetAttribute("subnumbered", usePage)) == "true";
    const std::string name = Text(param.GetAttribute("name", usePage));
    // Each row below closes the one before it; the last is closed at the end.
    bool rowOpen = false;
    if (!example.empty()) {
        rowOpen = true;
        out += "<TR><TD>Example:</TD><TD><B>";
        if (mode == 1 && numbered) {
            const std::vector<std::string> values = Split(example, ",");
            // Each part of the example is shown as one record, numbered from 0: "a,b" for "Item%d"
            // gives "Item0=a" and "Item1=b". The second number of a subnumbered name is 0 on each
            // line.
            for (size_t i = 0; i < values.size(); ++i)
                out += RecordName(name, true, subnumbered, std::to_string(i), "0") + "=" + Escaped(values[i]) +
                       "<BR>\r\n";
        } else if (mode == 1) {
            out += name + "=" + Escaped(example);
        } else if (numbered) {
            // The interface view shows one value, so the first record's is taken and its
            // surrounding quotes are removed. The length test keeps a lone quote character from
            // being taken for a pair.
            std::string first = Split(example, ",").front();
            if (first.size() >= 2 && first.front() == '"' && first.back() == '"')
                first = first.substr(1, first.size() - 2);
            out += Escaped(first) + unit;
        } else {
            out += Escaped(example) + unit;
        }
        out += "</B>";
    }
    CXMLElement* defaultElement = param.FindElement("default", usePage, kXMLChildren);
    const char* showInHelp = defaultElement ? defaultElement->GetAttribute("showinhelp") : nullptr;
    // A default is shown when "showinhelp" is absent or exactly "true"; any other value hides this
    // row. The comparison is case sensitive, unlike those for control and type.
    const std::string defaultText =
        defaultElement && (!showInHelp || std::string(showInHelp) == "true") ? help::OwnText(defaultElement) : "";
    if (!defaultText.empty()) {
        out += rowOpen ? "</TD></TR>\r\n" : "";
        out += "<TR><TD>Default:</TD><TD>" + Escaped(defaultText) + unit;
        rowOpen = true;
    }
    if (mode == 1) {
        std::string links;
        // Comma, blank and plus each separate keys, so "a, b" also yields an empty part, which is
        // skipped below.
        for (const std::string& key : Split(Text(param.GetChildText("seealso", 0)), ", +")) {
            if (key.empty())
                continue;
            CConfigParam other(root_, key.c_str(), nullptr, 0);
            const std::string otherName = Text(other.GetAttribute("name", 0));
            // A key that leads to no named parameter is left out rather than shown as an empty
            // link.
            if (otherName.empty())
                continue;
            // Link text is plain, so each number mark becomes a simple x: "Item%d" is shown as
            // "Itemx".
            const std::string shown = ReplaceAll(ReplaceAll(otherName, "%ld", "x"), "%d", "x");
            const char* section = other.StoredSectionName();
            // This uid has to equal the anchor that WriteParameters writes for the target, or the
            // link opens the page without finding the entry. The type entry supplies it when there
            // is no parameter element.
            const std::string otherUid = other.parameter ? Attribute(other.parameter, "uid")
                                                         : Attribute(other.typeEntry, "uid");
            links += "<A HREF=\"config-" + Text(section) + ".html#" + otherUid + "\">" + shown + "</A>, ";
        }
        if (!links.empty()) {
            // Each link was added with a comma and a blank behind it; erasing from the last comma
            // removes both, so "A, B, " ends as "A, B".
            links.erase(links.rfind(','));
            out += rowOpen ? "</TD></TR>\r\n" : "";
            out += "<TR><TD>See Also:</TD><TD>" + links;
            rowOpen = true;
        }
    }
    out += rowOpen ? "</TD></TR>\r\n</TABLE>\r\n" : "</TABLE>\r\n";
}
