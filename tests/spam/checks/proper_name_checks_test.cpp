// The proper-name checks on display names, the greeting line and the
// footer, with a small set of names.
#include "foundation/text/word_set.h"
#include "message/word_table.h"
#include "spam/checks/proper_name_checks.h"
#include "spam/spam_context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ProperNameCheck = void (*)(SpamHitRecord&, const CWordSet&, const char*, CSpamContext&);

TEST(ProperNameChecks, NamesWhereAPersonPutsThem)
{
    // The names are in lower case while the texts mix cases, so a hit on "SMITH" shows that case
    // is ignored.
    static const char* const kNames[] = {"maria", "john", "smith", "anna"};
    const CWordSet names(64, kNames);
    struct Row {
        ProperNameCheck check;
        const char* token;
        const char* text;
        bool hit;
    };
    // In the body the name has to stand as a whole word in the greeting line: "Maria" on the line
    // after "Dear customer," does not count, nor does "Johnny" for "john". In the footer the name
    // may follow the closing on the next line, but it needs a closing before it, and in "Cheers
    // John. Regards, the team" the name behind the earlier closing gives no hit.
    const Row rows[] = {
        {CheckProperNamesFrom, "xtwgxpropernamesfrom", "Maria Lopez", true},
        {CheckProperNamesFrom, "xtwgxpropernamesfrom", "Dr. SMITH", true},
        {CheckProperNamesFrom, "xtwgxpropernamesfrom", "Customer Service", false},
        {CheckProperNamesFrom, "xtwgxpropernamesfrom", "Mr Anna Maria", false},
        {CheckProperNamesFrom, "xtwgxpropernamesfrom", "", false},
        {CheckProperNamesTo, "xtwgxpropernamesto", "John", true},
        {CheckProperNamesTo, "xtwgxpropernamesto", "Valued Customer", false},
        {CheckProperNamesBody, "xtwgxpropernamesbody", "Dear Maria,\nThank you", true},
        {CheckProperNamesBody, "xtwgxpropernamesbody", "Hi  John!", true},
        {CheckProperNamesBody, "xtwgxpropernamesbody", "Hello there, we have offers for Maria", false},
        {CheckProperNamesBody, "xtwgxpropernamesbody", "Dear customer,\nMaria", false},
        {CheckProperNamesBody, "xtwgxpropernamesbody", "Dear Johnny", false},
        {CheckProperNamesFooter, "xtwgxpropernamesfooter", "See you.\nKind Regards,\r\nJohn", true},
        {CheckProperNamesFooter, "xtwgxpropernamesfooter", "Thanks! Cheers! Anna", true},
        {CheckProperNamesFooter, "xtwgxpropernamesfooter", "Yours, maria", true},
        {CheckProperNamesFooter, "xtwgxpropernamesfooter", "Best regards, The Offers Team", false},
        {CheckProperNamesFooter, "xtwgxpropernamesfooter", "Cheers John. Regards, the team", false},
        {CheckProperNamesFooter, "xtwgxpropernamesfooter", "John, buy now", false},
    };
    for (const Row& row : rows) {
        // Context and record are new for each row, since a word left by an earlier row would spoil
        // the counts below.
        CSpamContext context;
        SpamHitRecord hit;
        row.check(hit, names, row.text, context);
        EXPECT_EQ(hit.hit, row.hit ? 1 : 0) << row.text;
        // Find gives the count of a word, or -1 if the table lacks it, so a hit must have added
        // its token exactly once.
        EXPECT_EQ(context.GetWords().Find(row.token), row.hit ? 1 : -1) << row.text;
        // The checks report through the record and the word alone; the context's flags stay as
        // they were.
        EXPECT_EQ(context.GetFlags(), 0u) << row.text;
    }
}

}  // namespace
