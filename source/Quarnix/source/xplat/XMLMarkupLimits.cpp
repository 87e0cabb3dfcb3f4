#include "XMLMarkupLimits.h"

#include <algorithm>

namespace XMLMarkupLimits {
namespace {

bool StartsAt(const std::string& bytes, std::size_t at, const char* text) {
    return bytes.compare(at, std::char_traits<char>::length(text), text) == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "xmlns" alone or with a prefix: the name of a namespace declaration.
bool IsNamespaceName(const std::string& bytes, std::size_t nameBegin) {
    if (nameBegin == std::string::npos || !StartsAt(bytes, nameBegin, "xmlns")) return false;
    std::size_t after = nameBegin + 5;
    return after < bytes.size() && (bytes[after] == ':' || bytes[after] == '=' || IsSpace(bytes[after]));
}

struct Counts {
    std::size_t quoted = 0;
    std::size_t namespaces = 0;
};

// Counts the quoted texts of the tag or declaration opening at begin, up to its first ">" outside
// quotes or any "<" (the library takes no attribute past a "<", quoted or not). Answers where
// scanning goes on.
std::size_t ScanMarkup(const std::string& bytes, std::size_t begin, Counts& counts) {
    std::size_t at = begin + 1;
    std::size_t nameBegin = std::string::npos;
    bool inName = false;
    while (at < bytes.size()) {
        char c = bytes[at];
        if (c == '<') return at;
        if (c == '>') return at + 1;
        if (c == '"' || c == '\'') {
            const char stops[] = {c, '<', '\0'};
            std::size_t close = bytes.find_first_of(stops, at + 1);
            if (close == std::string::npos) return bytes.size();
            if (bytes[close] == '<') return close;
            ++counts.quoted;
            if (IsNamespaceName(bytes, nameBegin)) ++counts.namespaces;
            nameBegin = std::string::npos;
            inName = false;
            at = close + 1;
            continue;
        }
        if (IsSpace(c) || c == '=') {
            inName = false;
        } else if (!inName) {
            nameBegin = at;
            inName = true;
        }
        ++at;
    }
    return at;
}

// Where the construct opening at begin ends when it is one the library reads as a whole without
// any markup in it (comment, character data, processing instruction); npos otherwise, also when
// it is never closed.
std::size_t EndOfOpaqueConstruct(const std::string& bytes, std::size_t begin) {
    struct Construct {
        const char* open;
        const char* close;
    };
    static const Construct kConstructs[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const Construct& construct : kConstructs) {
        if (!StartsAt(bytes, begin, construct.open)) continue;
        std::size_t close = bytes.find(construct.close, begin + std::char_traits<char>::length(construct.open));
        if (close == std::string::npos) return std::string::npos;
        return close + std::char_traits<char>::length(construct.close);
    }
    return std::string::npos;
}

}  // namespace

Verdict Check(const std::string& bytes, std::size_t* line) {
    std::size_t namespaces = 0;
    std::size_t declaredValues = 0;
    std::size_t at = bytes.find('<');
    while (at != std::string::npos) {
        std::size_t next = EndOfOpaqueConstruct(bytes, at);
        if (next == std::string::npos) {
            Counts counts;
            next = ScanMarkup(bytes, at, counts);
            const bool declaration = StartsAt(bytes, at, "<!");
            namespaces += counts.namespaces;
            if (declaration) declaredValues += counts.quoted;
            Verdict verdict = kWithinLimits;
            if (!declaration && counts.quoted > kMaxAttributesPerElement) verdict = kTooManyAttributes;
            else if (namespaces > kMaxNamespaceDeclarations) verdict = kTooManyNamespaces;
            else if (declaredValues > kMaxDeclaredValues) verdict = kTooManyDeclaredValues;
            if (verdict != kWithinLimits) {
                *line = 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + at, '\n'));
                return verdict;
            }
        }
        at = bytes.find('<', next);
    }
    return kWithinLimits;
}

}  // namespace XMLMarkupLimits
