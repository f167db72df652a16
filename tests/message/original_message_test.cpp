#include "message/original_message.h"

#include <gtest/gtest.h>

namespace {

TEST(OriginalMessageTest, FindsTheSeparatorLineAtItsFirstDash)
{
    struct Case {
        const char* text;
        int offset;  // -1: not found
    } cases[] = {
        {"Thanks!\r\n\r\n----- Original Message -----\r\nFrom: a", 7},
        {"ok\r\n-----Urspr\xFCngliche Nachricht-----", 2},
        {"ok\r\n-----Urspr\xC3\xBC" "ngliche Nachricht-----", 2},
        {"Merci\n-------- Message d'origine --------", 5},
        {"Tack\n--- Ursprungligt meddelande ---", 4},
        {"Takk\n-----OPPRINNELIG MELDING-----", 4},
        {"Tak\n--- Oprindelig melding ---", 3},
        {"Grazie\n--- Messaggio originale ---", 6},
        // Blanks, dashes and line breaks before the marker belong to the
        // separator; the move back stops short of the text's first byte.
        {"----- Original Message -----", 1},
        {"Original Message", 0},
        // The first marker of the list wins over an earlier later marker.
        {"Messaggio originale\nand later\n-- original message", 29},
        {"no quoted text here", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const char* found = FindOriginalMessage(c.text);
        EXPECT_EQ(found ? static_cast<int>(found - c.text) : -1, c.offset) << c.text;
    }
    EXPECT_EQ(FindOriginalMessage(nullptr), nullptr);
}

}  // namespace
