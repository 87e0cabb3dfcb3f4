/*
 * Cuts a text at a delimiter, resuming behind each match: "aaa" cut at "aa" gives "" and "a".
 */
#include "SplitStrings.h"

void SplitStrings(std::vector<std::string>& outPieces, const std::string& inText, std::string inDelimiter) {
    outPieces.clear();
    // An empty delimiter would match without ever moving start, so the text comes back as one
    // piece.
    if (inText.empty() || inDelimiter.empty()) {
        if (!inText.empty()) outPieces.push_back(inText);
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type found = inText.find(inDelimiter, start);
        if (found == std::string::npos) break;
        outPieces.push_back(inText.substr(start, found - start));
        start = found + inDelimiter.size();
    }
    outPieces.push_back(inText.substr(start));
}
