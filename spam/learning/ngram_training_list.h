// The entries of an n-gram matcher's training list: sender addresses or
// boundary strings separated by ':', ';', CR or LF, one example each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The entries of list in their first order, each once: entries that are
// empty or made of decimal digits only are skipped, and so is an entry
// equal (without regard to ASCII case) to an earlier one.
std::vector<std::string> NGramTrainingEntries(std::string_view list);
