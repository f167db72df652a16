// The user's address book as the webmail pages use it: entries added from
// a message's sender or recipients with their names and addresses cleaned
// of markup, and the book's addresses as one list for the compose form.
#pragma once

#include <string>
#include <vector>

class CUserMailbox;

// Gives address's entry in box's book the display name name, adding the
// entry when there is none (the book is not saved). The name has every
// "<script" and "</script" (any case) replaced by a blank and every run of
// the characters ^ _ # * - ~ = \ ' " squeezed to one minus; in the address
// every "<script " and "</script" becomes a lone "<". Nothing for an empty
// address.
void AddWebMailAddress(CUserMailbox& box, const std::string& name, const std::string& address);

// Adds each address of the items (as SplitAddressList gives them) that
// the book has no entry for, with its display name, then each of the
// further addresses (without names) likewise; saves the book when one was
// added.
void AddNewWebMailAddresses(CUserMailbox& box, const std::vector<std::string>& items,
                            const std::vector<std::string>& addresses);

// The "email" values of the book's "addr" entries, each in double quotes
// (a double quote inside doubled), separated by commas, the whole escaped
// for HTML text or a quoted attribute value; "" for an empty book.
std::string AddressBookEmailCSV(CUserMailbox& box);
