// The rows of the fixed language tables: language tags to locale codes (the conversion table)
// and locale codes to the interface languages whose texts "main.xml" holds (the locale map).
#pragma once

#include <map>
#include <string>

namespace LocaleTables {

typedef std::map<std::string, std::string> Table;

// The spellings under which a locale code "ll_CC" is known.
enum KeyForm : unsigned {
    kBare = 1u << 0,            // "ll"
    kLowerHyphen = 1u << 1,     // "ll-cc"
    kCode = 1u << 2,            // "ll_CC"
    kLowerUnderscore = 1u << 3, // "ll_cc"
    kUpperHyphen = 1u << 4,     // "ll-CC"
};

// Adds the keys of keyCode in the given forms, each mapping to valueCode. A key already present
// keeps its value.
void InsertLocaleKeys(Table& table, const std::string& keyCode, const std::string& valueCode,
                      unsigned forms);

// Fill an empty table with every row of the conversion table (195 keys) or the locale map
// (54 locale codes).
void FillConversionTable(Table& table);
void FillLocaleMap(Table& table);

}  // namespace LocaleTables
