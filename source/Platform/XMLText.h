// The text an XML file's bytes stand for, in UTF-8: the one text the markup scan looks at and the
// XML library parses, so that both read the same characters whatever encoding the file was in.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {
namespace XMLText {

enum Verdict {
    kText,              // *outText holds the text
    kEmpty,             // no character at all (a byte-order mark alone included)
    kTooLarge,          // more than maxBytes, before or after decoding
    kNoByteOrderMark,   // UTF-16 or UTF-32 without its byte-order mark (a NUL among the first bytes)
    kOtherEncoding,     // the declaration names an encoding other than UTF-8 or US-ASCII
    kInvalidUTF8,
    kInvalidUTF16,      // an odd number of bytes or a surrogate without its pair
    kNotXMLCharacter    // a character XML does not allow: a control character, U+FFFE, U+FFFF
};

struct Problem {
    std::size_t line = 0;   // kNotXMLCharacter: the line (from 1) that holds it
    std::string encoding;   // kOtherEncoding: the name the declaration gives, as it stands
};

// Decodes bytes: UTF-16 (big or little endian) when they begin with its byte-order mark; UTF-8
// otherwise, with or without its byte-order mark, when the XML declaration names no encoding or
// UTF-8 or US-ASCII. The byte-order mark is not part of the text; nothing else is changed (line
// ends stay as they are). *outText is set only on kText; *problem tells more on some verdicts.
Verdict Decode(const std::string& bytes, std::size_t maxBytes, std::string* outText, Problem* problem);

}  // namespace XMLText
}  // namespace Platform
