// The markup an XML text must keep to before the XML library may parse it. The library spends time
// on the square of some counts: the attributes of one element (each is checked against every
// earlier one and appended at the end of a list it walks), the namespaces declared (every name is
// looked up among all of them), and whatever a document type declares (attribute defaults, ID
// attributes, entities). Kept under these bounds and without declarations, reading a text costs in
// proportion to its size; our files carry a handful of attributes and at most a document type line.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {
namespace XMLMarkupLimits {

const std::size_t kMaxAttributesPerElement = 256;   // namespace declarations included
const std::size_t kMaxNamespaceDeclarations = 256;  // in the whole text
const std::size_t kMaxNameBytes = 1000;             // a document type's name, a processing instruction's target
const std::size_t kMaxLiteralBytes = 1000;          // a document type's public or system identifier

enum Verdict {
    kWithinLimits,
    kTooManyAttributes,          // one element carries more than kMaxAttributesPerElement
    kTooManyNamespaces,          // the text declares more than kMaxNamespaceDeclarations
    kDocumentTypeDeclarations,   // the document type has an internal subset: markup declarations
    kMalformedDeclaration,       // the XML declaration does not end with "?>" at its first ">"
    kMalformedInstruction,       // a processing instruction without a target name, or a long one
    kMalformedDocumentType,      // a document type line that is not a name with identifiers only
    kUnclosedConstruct           // a comment, character data section or processing instruction
                                 // never closed: the library reads to the end from each such opening
};

// Looks at the text the library is given (UTF-8, every character one XML allows: see XMLText.h)
// in one pass, never more than a few times each byte, and reads it as the library does in either
// of its modes, the recovering one included: what the library reads as markup is counted, and
// only comments, character data sections, processing instructions and the document type line are
// passed over, each where the library passes over no less. What the library would read otherwise
// than the scan (an XML declaration it ends at a ">" inside, a processing instruction without a
// target it reads on after, a document type line it reads past) is refused, and so is what the
// library would read to the end of the text more than once. On a verdict other than
// kWithinLimits, *line is the line (from 1) of the markup that gave it; otherwise *line is
// unchanged.
Verdict Check(const std::string& text, std::size_t* line);

}  // namespace XMLMarkupLimits
}  // namespace Platform
