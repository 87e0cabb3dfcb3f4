#include "Platform/XMLMarkupLimits.h"

#include <algorithm>

namespace Platform {
namespace XMLMarkupLimits {
namespace {

const std::size_t npos = std::string::npos;

bool StartsAt(const std::string& text, std::size_t at, const char* prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool IsNameByte(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The characters a public identifier may hold; the library stops reading one at any other.
bool IsPublicIdCharacter(char c) {
    static const std::string kPunctuation = " \r\n-'()+,./:=?;!*#@$_%";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kPunctuation.find(c) != npos;
}

// Moves *at past blanks; true when there was at least one.
bool SkipBlanks(const std::string& text, std::size_t* at) {
    const std::size_t start = *at;
    while (*at < text.size() && IsSpace(text[*at])) ++*at;
    return *at > start;
}

// The name at *at, which must be all ASCII and at most kMaxNameBytes long, so that it ends where
// the library's name ends; moves *at past it.
bool SkipName(const std::string& text, std::size_t* at) {
    if (*at >= text.size() || !IsNameStart(text[*at])) return false;
    std::size_t end = *at;
    while (end < text.size() && IsNameByte(text[end])) {
        if (static_cast<unsigned char>(text[end]) >= 0x80) return false;
        ++end;
    }
    if (end - *at > kMaxNameBytes) return false;
    *at = end;
    return true;
}

// A quoted identifier at *at, moved past; the library cuts longer ones short and reads on inside.
bool SkipLiteral(const std::string& text, std::size_t* at, bool publicId) {
    if (*at >= text.size() || (text[*at] != '"' && text[*at] != '\'')) return false;
    const char quote = text[*at];
    std::size_t end = *at + 1;
    while (end < text.size() && text[end] != quote) {
        if (publicId && !IsPublicIdCharacter(text[end])) return false;
        ++end;
    }
    if (end >= text.size() || end - *at - 1 > kMaxLiteralBytes) return false;
    *at = end + 1;
    return true;
}

// The document type line at begin: "<!DOCTYPE" name, optionally SYSTEM "uri" or PUBLIC "id"
// "uri", then ">". *next is set past it when it is one.
Verdict ReadDocumentType(const std::string& text, std::size_t begin, std::size_t* next) {
    std::size_t at = begin + 9;
    if (!SkipBlanks(text, &at) || !SkipName(text, &at)) return kMalformedDocumentType;
    if (SkipBlanks(text, &at) && (StartsAt(text, at, "SYSTEM") || StartsAt(text, at, "PUBLIC"))) {
        const bool withPublicId = StartsAt(text, at, "PUBLIC");
        at += 6;
        if (!SkipBlanks(text, &at)) return kMalformedDocumentType;
        if (withPublicId && !(SkipLiteral(text, &at, true) && SkipBlanks(text, &at))) return kMalformedDocumentType;
        if (!SkipLiteral(text, &at, false)) return kMalformedDocumentType;
        SkipBlanks(text, &at);
    }
    if (at < text.size() && text[at] == '[') return kDocumentTypeDeclarations;
    if (at >= text.size() || text[at] != '>') return kMalformedDocumentType;
    *next = at + 1;
    return kWithinLimits;
}

// The library reads a processing instruction to its "?>" only when a name follows "<?" at once;
// without one (or with a name too long for it) it reads on after "<?" as markup.
bool HasTarget(const std::string& text, std::size_t at) {
    if (at >= text.size() || !((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z') ||
                               text[at] == '_'))
        return false;
    std::size_t end = at;
    while (end < text.size() && IsNameByte(text[end])) ++end;
    return end - at <= kMaxNameBytes;
}

// The closes of the constructs the library reads as a whole.
enum Close { kInstructionClose, kCommentClose, kCharacterDataClose };
const char* const kCloseTexts[] = {"?>", "-->", "]]>"};

// Where a construct ends at its first close, npos when it is never closed. A close that is not
// found from one place is not found from any later one either: remembering that keeps a text of
// many unclosed openings from being searched to its end once for each.
class Closes {
public:
    explicit Closes(const std::string& text) : mText(text) {}

    std::size_t EndOf(std::size_t begin, std::size_t openLength, Close close) {
        const std::size_t from = begin + openLength;
        if (from >= mMissedFrom[close]) return npos;
        const std::size_t found = mText.find(kCloseTexts[close], from);
        if (found == npos) {
            mMissedFrom[close] = from;
            return npos;
        }
        return found + std::char_traits<char>::length(kCloseTexts[close]);
    }

private:
    const std::string& mText;
    std::size_t mMissedFrom[3] = {npos, npos, npos};
};

// "xmlns" alone or with a prefix: the name of a namespace declaration.
bool IsNamespaceName(const std::string& text, std::size_t nameBegin) {
    if (nameBegin == npos || !StartsAt(text, nameBegin, "xmlns")) return false;
    std::size_t after = nameBegin + 5;
    return after < text.size() && (text[after] == ':' || text[after] == '=' || IsSpace(text[after]));
}

struct Counts {
    std::size_t quoted = 0;
    std::size_t namespaces = 0;
};

// Counts the quoted texts of the tag opening at begin, up to its first ">" outside quotes or any
// "<" (the library takes no attribute past a "<", quoted or not). Answers where scanning goes on.
std::size_t ScanTag(const std::string& text, std::size_t begin, Counts& counts) {
    std::size_t at = begin + 1;
    std::size_t nameBegin = npos;
    bool inName = false;
    while (at < text.size()) {
        char c = text[at];
        if (c == '<') return at;
        if (c == '>') return at + 1;
        if (c == '"' || c == '\'') {
            const char stops[] = {c, '<', '\0'};
            std::size_t close = text.find_first_of(stops, at + 1);
            if (close == npos) return text.size();
            if (text[close] == '<') return close;
            ++counts.quoted;
            if (IsNamespaceName(text, nameBegin)) ++counts.namespaces;
            nameBegin = npos;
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

Verdict Found(Verdict verdict, const std::string& text, std::size_t at, std::size_t* line) {
    *line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    return verdict;
}

}  // namespace

Verdict Check(const std::string& text, std::size_t* line) {
    // The library passes over one byte-order mark at the start, and reads an XML declaration only there.
    std::size_t at = StartsAt(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
    if (StartsAt(text, at, "<?xml") && at + 5 < text.size() && IsSpace(text[at + 5])) {
        // However broken, the declaration ends at its first ">".
        const std::size_t close = text.find('>', at);
        if (close == npos || text[close - 1] != '?') return Found(kMalformedDeclaration, text, at, line);
        at = close + 1;
    }
    std::size_t namespaces = 0;
    Closes closes(text);
    for (at = text.find('<', at); at != npos; at = text.find('<', at)) {
        Verdict verdict = kWithinLimits;
        std::size_t next = npos;
        if (StartsAt(text, at, "<?")) {
            if (!HasTarget(text, at + 2)) verdict = kMalformedInstruction;
            else if ((next = closes.EndOf(at, 2, kInstructionClose)) == npos) verdict = kUnclosedConstruct;
        } else if (StartsAt(text, at, "<!--")) {
            if ((next = closes.EndOf(at, 4, kCommentClose)) == npos) verdict = kUnclosedConstruct;
        } else if (StartsAt(text, at, "<![CDATA[")) {
            if ((next = closes.EndOf(at, 9, kCharacterDataClose)) == npos) verdict = kUnclosedConstruct;
        } else if (StartsAt(text, at, "<!DOCTYPE")) {
            verdict = ReadDocumentType(text, at, &next);
        }
        if (verdict == kWithinLimits && next == npos) {
            // A tag: whatever the library could make of it is counted.
            Counts counts;
            next = ScanTag(text, at, counts);
            namespaces += counts.namespaces;
            if (counts.quoted > kMaxAttributesPerElement) verdict = kTooManyAttributes;
            else if (namespaces > kMaxNamespaceDeclarations) verdict = kTooManyNamespaces;
        }
        if (verdict != kWithinLimits) return Found(verdict, text, at, line);
        at = next;
    }
    return kWithinLimits;
}

}  // namespace XMLMarkupLimits
}  // namespace Platform
