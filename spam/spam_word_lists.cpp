/*
 * Fills the dictionary with acronyms and brands when the lists are built.
 */
#include "spam/spam_word_lists.h"

CSpamWordLists::CSpamWordLists()
{
    dictionary.AddAcronyms();
    dictionary.AddBrands();
}
