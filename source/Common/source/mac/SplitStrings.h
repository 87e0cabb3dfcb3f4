// Splitting delimited text into its pieces.
#pragma once

#include <string>
#include <vector>

// Clears outPieces and fills it with the pieces of inText between occurrences of inDelimiter
// (which must not be empty). Empty pieces are kept: n delimiters in a non-empty text give n + 1
// pieces; an empty text gives none.
void SplitStrings(std::vector<std::string>& outPieces, const std::string& inText, std::string inDelimiter);
