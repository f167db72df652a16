// The frame of every help page: head with the style sheet, the running head
// above the heading, and the footer with the build date.
#include "core/help/help_generator.h"

#include "foundation/time/date_names.h"

#include <cstdio>
#include <ctime>

// Supplies the opening and closing parts between which the page writers put their text. WriteHead,
// WriteBodyHeader and WriteFooter are called in that order on the same string; the footer closes
// the body but leaves the html tag to FinishPage.
void CHelpGenerator::WriteHead(std::string& out, const std::string& title)
{
    out += "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\"><html>\n";
    out += "<head>\n";
    out += "<META HTTP-EQUIV=\"Content-Type\" Content=\"text/html; charset=Windows-1252\">";
    out += "<title>" + title + "</title>\n";
    out += "<LINK type=text/css  rel=stylesheet href=\"";
    // Appends the link inside the open quotes, copying the style sheet if needed.
    ResolveHelpFile(out, "style.css");
    out += "\"></head>\n";
}

void CHelpGenerator::WriteBodyHeader(std::string& out, const std::string& runningHead,
                                     const std::string& heading) const
{
    out += "<body TOPMARGIN=\"0\">\n";
    out += "<TABLE CLASS=\"buttonbarshade\" CELLSPACING=0><TR><TD>&nbsp;</TD></TR></TABLE>";
    out += "<TABLE CLASS=\"buttonbartable\" CELLSPACING=0>";
    out += "<TR ID=\"hdr\"><TD CLASS=\"runninghead\" NOWRAP>";
    out += runningHead;
    out += "</TD></TR>";
    out += "</TABLE>";
    // The contents and keyword files pass an empty heading and so get no H1.
    if (!heading.empty())
        out += "<H1>" + heading + "</H1>";
}

void CHelpGenerator::WriteFooter(std::string& out) const
{
    const time_t now = std::time(nullptr);
    std::tm parts{};
    // UTC makes the date independent of the local time zone.
    gmtime_r(&now, &parts);
    char date[64];
    // The weekday and month count from 0 and index the tables directly; the year counts from 1900,
    // so 124 gives 2024.
    std::snprintf(date, sizeof date, "%s, %d %s %d", kDayAbbreviations[parts.tm_wday], parts.tm_mday,
                  kMonthAbbreviations[parts.tm_mon], parts.tm_year + 1900);
    out += "<DIV CLASS=\"footer\">";
    out += product_.makerName + " " + product_.homeLink;
    out += ".<BR>This content last built on ";
    out += date;
    out += ".<BR>&nbsp;</DIV>";
    out += "</body>\n";
}
