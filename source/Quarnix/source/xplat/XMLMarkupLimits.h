// The bounds a file's markup must keep before the XML library may parse it. The library spends
// time on the square of some counts: the attributes of one element (each is checked against every
// earlier one and appended at the end of a list it walks), the namespaces declared (every name
// is looked up among all of them) and the attribute values the document type declares. Kept
// under these bounds, reading a file costs in proportion to its size; our files carry a handful.
#pragma once

#include <cstddef>
#include <string>

namespace XMLMarkupLimits {

const std::size_t kMaxAttributesPerElement = 256;   // namespace declarations included
const std::size_t kMaxNamespaceDeclarations = 256;  // in the whole file
const std::size_t kMaxDeclaredValues = 256;         // quoted texts in all "<!" declarations

enum Verdict {
    kWithinLimits,
    kTooManyAttributes,      // one element carries more than kMaxAttributesPerElement
    kTooManyNamespaces,      // the file declares more than kMaxNamespaceDeclarations
    kTooManyDeclaredValues   // the declarations hold more than kMaxDeclaredValues quoted texts
};

// Looks at the raw bytes in one pass, never more than a few times each. It counts at least what
// the library would build, whatever the bytes: a quoted text counts as an attribute wherever a
// start tag holds one, and only comments, character data sections, processing instructions and
// quoted texts without a "<" are passed over. On a bound passed, *line is the line (from 1) of the
// tag or declaration that passed it; otherwise *line is unchanged.
Verdict Check(const std::string& bytes, std::size_t* line);

}  // namespace XMLMarkupLimits
