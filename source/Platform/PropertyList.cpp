/*
 * Holds property-list values and turns them into XML and back. Reading takes the document from the
 * gate and goes down it recursively, choosing a dictionary, array or scalar parser by element
 * name; a result is moved out once it is complete, so a failed parse leaves the caller's list as
 * it was. Writing goes down the value in the same way, adds nodes under a plist root and dumps the
 * tree as UTF-8. The type tag decides which storage member counts, and it must be checked before
 * reading one, since integers, Booleans and dates share a single field.
 */
#include "Platform/PropertyList.h"
#include "Platform/TextHelpers.h"
#include "Platform/XMLReaderGate.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace Platform {

// ---- the value ----

PropertyList::PropertyList() : mType(Type::Dictionary) {}

PropertyList PropertyList::MakeDictionary() { return PropertyList(Type::Dictionary); }
PropertyList PropertyList::MakeArray() { return PropertyList(Type::Array); }

PropertyList PropertyList::MakeString(const std::string& utf8) {
    PropertyList list(Type::String);
    list.mString = utf8;
    return list;
}

PropertyList PropertyList::MakeInteger(long long value) { return PropertyList(Type::Integer, value); }
PropertyList PropertyList::MakeBoolean(bool value) { return PropertyList(Type::Boolean, value ? 1 : 0); }
PropertyList PropertyList::MakeDate(long long secondsSince1970) { return PropertyList(Type::Date, secondsSince1970); }

PropertyList PropertyList::MakeReal(double value) {
    PropertyList list(Type::Real);
    list.mReal = value;
    return list;
}

PropertyList PropertyList::MakeData(const std::vector<unsigned char>& bytes) {
    PropertyList list(Type::Data);
    list.mData = bytes;
    return list;
}

const std::string& PropertyList::StringValue() const {
    // Static, because the reference returned for a list of another type must outlive the call.
    static const std::string empty;
    return mType == Type::String ? mString : empty;
}

// Booleans and dates are kept in mInteger too, so without the type check a true would read as the
// integer 1.
long long PropertyList::IntegerValue() const { return mType == Type::Integer ? mInteger : 0; }

double PropertyList::RealValue() const { return mType == Type::Real ? mReal : 0.0; }

bool PropertyList::BooleanValue() const { return mType == Type::Boolean && mInteger != 0; }

long long PropertyList::DateValue() const { return mType == Type::Date ? mInteger : 0; }

const std::vector<unsigned char>& PropertyList::DataValue() const {
    static const std::vector<unsigned char> empty;
    return mType == Type::Data ? mData : empty;
}

const PropertyList* PropertyList::Find(const std::string& key) const {
    if (mType != Type::Dictionary) return nullptr;
    // A linear search, since the vector keeps the order of the file; the XML reader avoids its
    // cost per key with an index of its own.
    for (const auto& item : mDictionary)
        if (item.first == key) return &item.second;
    return nullptr;
}

PropertyList* PropertyList::Find(const std::string& key) {
    // Casting const away is sound here because this overload is called on a list that is not
    // const.
    return const_cast<PropertyList*>(static_cast<const PropertyList*>(this)->Find(key));
}

void PropertyList::Set(const std::string& key, const PropertyList& value) {
    PropertyList copy(value);  // value may live inside this list
    if (mType != Type::Dictionary) *this = MakeDictionary();
    // A key already present keeps its place and gets the new value: setting b to 9 in {a:1, b:2,
    // c:3} gives {a:1, b:9, c:3}. This also keeps the keys unique.
    if (PropertyList* existing = Find(key)) {
        *existing = std::move(copy);
        return;
    }
    mDictionary.emplace_back(key, std::move(copy));
}

bool PropertyList::Remove(const std::string& key) {
    if (mType != Type::Dictionary) return false;
    for (auto it = mDictionary.begin(); it != mDictionary.end(); ++it) {
        if (it->first == key) {
            // The erase invalidates the iterator, so the loop must end here; as keys are unique,
            // there is no second match to look for.
            mDictionary.erase(it);
            return true;
        }
    }
    return false;
}

void PropertyList::Append(const PropertyList& value) {
    // value may be this very list, which the change of type below would wipe: appending the string
    // "x" to itself gives the array ["x"] because the copy is taken first.
    PropertyList copy(value);
    if (mType != Type::Array) *this = MakeArray();
    mArray.push_back(std::move(copy));
}

bool PropertyList::operator==(const PropertyList& other) const {
    if (mType != other.mType) return false;
    switch (mType) {
        case Type::Dictionary:
            // Compares pairs in order, so {a:1, b:2} and {b:2, a:1} are not equal.
            return mDictionary == other.mDictionary;
        case Type::Array:
            return mArray == other.mArray;
        case Type::String:
            return mString == other.mString;
        case Type::Real:
            // NaN is unequal to itself in C++; treating two of them as equal here lets a list
            // holding one compare equal to its own copy.
            return mReal == other.mReal || (std::isnan(mReal) && std::isnan(other.mReal));
        case Type::Data:
            return mData == other.mData;
        case Type::Integer:
        case Type::Boolean:
        case Type::Date:
            return mInteger == other.mInteger;
    }
    return false;
}

// ---- the XML form ----

namespace {

bool NameIs(const xmlNode* node, const char* name) {
    return xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string TextOf(const xmlNode* node) {
    // The library returns an allocated copy that must go back through xmlFree. It joins the text
    // of nested elements and CDATA sections, and a null result becomes an empty string.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The element children of a container; false when it also holds text that is not blank.
bool ElementChildren(const xmlNode* node, std::vector<const xmlNode*>& children) {
    // Comments and processing instructions are neither text nor elements and are passed over. On
    // false, children may already hold the elements met before the stray text.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            children.push_back(child);
        } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (!IsBlank(TextOf(child))) return false;
        }
    }
    return true;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per character and emits a byte as soon as eight are there. For "TWE=": T (19)
// and W (22) make 12 bits, giving 0x4D with 4 left over; E (4) makes 10, giving 0x61 with 2 left
// over, which are dropped. Bytes are appended, so the caller passes an empty vector.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>& bytes) {
    unsigned int buffer = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        // strchr also finds the terminating null of the table, so a null character in the text
        // would otherwise count as index 64.
        const char* found = c != '\0' ? std::strchr(kBase64, c) : nullptr;
        if (found == nullptr || padding) return false;
        // Old bits shifted out at the top of the unsigned buffer do no harm: they were emitted
        // already, and only the lowest "bits" bits are still pending.
        buffer = (buffer << 6) | static_cast<unsigned int>(found - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
        }
    }
    return true;
}

std::string EncodeBase64(const std::vector<unsigned char>& bytes) {
    std::string text;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for fewer than two bytes. The
    // loop leaves zero, one or two bytes for the padded endings below.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned int n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += kBase64[(n >> 18) & 63];
        text += kBase64[(n >> 12) & 63];
        text += kBase64[(n >> 6) & 63];
        text += kBase64[n & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned int n = bytes[i] << 16;
        text += kBase64[(n >> 18) & 63];
        text += kBase64[(n >> 12) & 63];
        text += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes fill 16 of 24 bits, so three characters and one "=" are written: 0x4D 0x61
        // becomes 0x4D6100, whose sextets 19, 22 and 4 give "TWE=".
        unsigned int n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        text += kBase64[(n >> 18) & 63];
        text += kBase64[(n >> 12) & 63];
        text += kBase64[(n >> 6) & 63];
        text += '=';
    }
    return text;
}

// Dates are written in UTC as 2001-01-01T00:00:00Z.
bool ParseDate(const std::string& text, long long& seconds) {
    int year, month, day, hour, minute, second;
    char zone = 0;
    int consumed = 0;
    // %n is not counted in the result, hence 7 for eight arguments. Comparing consumed with the
    // size refuses anything after the Z, including text behind an embedded null, where sscanf
    // stops.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute, &second, &zone,
                    &consumed) != 7 ||
        zone != 'Z' || static_cast<size_t>(consumed) != text.size())
        return false;
    // Second 60 is let through for leap seconds; timegm then carries it into the next minute, so
    // 23:59:60 becomes 00:00:00 of the following day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC whatever the local zone, where mktime would shift the result.
    // Its fields count years from 1900 and months from 0, so 2001-01 was stored as 101 and 0.
    seconds = static_cast<long long>(timegm(&parts));
    return true;
}

bool FormatDate(long long seconds, std::string& text) {
    time_t when = static_cast<time_t>(seconds);
    struct tm parts;
    // Fails when the year does not fit the int in struct tm; AddValue then fails too, and no
    // document is written.
    if (gmtime_r(&when, &parts) == nullptr) return false;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    text = buffer;
    return true;
}

// Decimal, or hexadecimal after "0x"; a leading zero does not make it octal.
bool ParseInteger(const std::string& text, long long& value) {
    std::string::size_type digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    int base = 10;
    // digits is the index behind an optional sign. For "-0x1F" it is 1, the base becomes 16, and
    // strtoll takes sign and prefix itself, giving -31; "010" stays in base 10 and gives 10.
    if (text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0) base = 16;
    // strtoll would skip leading white space by itself, so blanks are refused beforehand; a lone
    // sign or empty text fails here too.
    if (text.size() <= digits || text.find_first_of(" \t\r\n") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, base);
    // errno is ERANGE for a number beyond long long, which is refused instead of clamped. A bare
    // "0x" fails because parsing stops at the x.
    if (errno != 0 || end == text.c_str() + digits || *end != '\0') return false;
    value = parsed;
    return true;
}

bool ParseReal(const std::string& text, double& value) {
    if (text == "nan") value = NAN;
    else if (text == "+infinity" || text == "infinity" || text == "inf") value = INFINITY;
    else if (text == "-infinity" || text == "-inf") value = -INFINITY;
    else {
        if (text.empty()) return false;
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        // value may already hold the number read so far when this fails, as for "1.5x";
        // ParseScalar reads into a local for that reason.
        if (end == text.c_str() || *end != '\0') return false;
    }
    return true;
}

}  // namespace

// Builds the values in place: a dictionary's keys are found through an index as they are read,
// and every value is moved into its container, so that a list costs in proportion to its size
// however many keys a dictionary has and however deep the lists nest.
class PropertyListXMLReader {
public:
    // Changes value when it answers true and leaves it alone otherwise. ParseDictionary and
    // ParseArray call back into it for the values they hold.
    static bool ParseValue(const xmlNode* node, PropertyList& value);

private:
    static bool ParseDictionary(const xmlNode* node, PropertyList& value);
    static bool ParseArray(const xmlNode* node, PropertyList& value);
    static bool ParseScalar(const xmlNode* node, PropertyList& value);
};

bool PropertyListXMLReader::ParseDictionary(const xmlNode* node, PropertyList& value) {
    std::vector<const xmlNode*> children;
    // Keys and values alternate among the children, so an odd number means that one has no
    // partner. An empty dict passes with zero.
    if (!ElementChildren(node, children) || children.size() % 2 != 0) return false;
    PropertyList dictionary(PropertyList::Type::Dictionary);
    // Room for every key at once: the keys stay where they are, and the index refers to them.
    dictionary.mDictionary.reserve(children.size() / 2);
    // The views point into the keys stored in the dictionary's vector. Growing past the reserved
    // room would move the strings, and a short one kept inside its own object would leave its view
    // dangling.
    std::unordered_map<std::string_view, std::size_t> places;
    places.reserve(children.size() / 2);
    for (size_t i = 0; i < children.size(); i += 2) {
        if (!NameIs(children[i], "key")) return false;
        PropertyList item;
        if (!ParseValue(children[i + 1], item)) return false;
        std::string key = TextOf(children[i]);
        const auto found = places.find(key);
        if (found != places.end()) {  // a repeated key: the later value counts, in the first one's place
            // For the keys a, b, a with values 1, 2, 3 the result is {a:3, b:2}. The entry is
            // overwritten where it stands, so the places recorded for other keys stay right.
            dictionary.mDictionary[found->second].second = std::move(item);
            continue;
        }
        dictionary.mDictionary.emplace_back(std::move(key), std::move(item));
        // The view must be taken from the stored key: the local one has been moved from and ends
        // with this round of the loop.
        places.emplace(dictionary.mDictionary.back().first, dictionary.mDictionary.size() - 1);
    }
    value = std::move(dictionary);
    return true;
}

bool PropertyListXMLReader::ParseArray(const xmlNode* node, PropertyList& value) {
    std::vector<const xmlNode*> children;
    if (!ElementChildren(node, children)) return false;
    PropertyList array(PropertyList::Type::Array);
    array.mArray.reserve(children.size());
    for (const xmlNode* child : children) {
        PropertyList item;
        if (!ParseValue(child, item)) return false;
        array.mArray.push_back(std::move(item));
    }
    value = std::move(array);
    return true;
}

bool PropertyListXMLReader::ParseScalar(const xmlNode* node, PropertyList& value) {
    if (NameIs(node, "string")) {
        // Taken before the trimming below, because white space at the ends of a string is part of
        // its value.
        value = PropertyList::MakeString(TextOf(node));
        return true;
    }
    if (NameIs(node, "true") || NameIs(node, "false")) {
        // The element's name carries the value; any content it has is not looked at.
        value = PropertyList::MakeBoolean(NameIs(node, "true"));
        return true;
    }
    const std::string text = Trimmed(TextOf(node));
    if (NameIs(node, "integer")) {
        long long number = 0;
        if (!ParseInteger(text, number)) return false;
        value = PropertyList::MakeInteger(number);
        return true;
    }
    if (NameIs(node, "real")) {
        double number = 0;
        if (!ParseReal(text, number)) return false;
        value = PropertyList::MakeReal(number);
        return true;
    }
    if (NameIs(node, "date")) {
        long long seconds = 0;
        if (!ParseDate(text, seconds)) return false;
        value = PropertyList::MakeDate(seconds);
        return true;
    }
    if (NameIs(node, "data")) {
        std::vector<unsigned char> bytes;
        if (!DecodeBase64(text, bytes)) return false;
        value = PropertyList::MakeData(bytes);
        return true;
    }
    // An unknown element, or a key where a value belongs, fails the whole document, since every
    // caller passes the false on.
    return false;
}

bool PropertyListXMLReader::ParseValue(const xmlNode* node, PropertyList& value) {
    if (NameIs(node, "dict")) return ParseDictionary(node, value);
    if (NameIs(node, "array")) return ParseArray(node, value);
    return ParseScalar(node, value);
}

namespace {

// Text XML 1.0 can carry: valid UTF-8 without control characters other than tab and line ends.
bool CarriableText(const std::string& text) {
    // xmlCheckUTF8 stops at the first null character. The loop goes over the full length, so an
    // embedded null is caught there as a control character.
    if (xmlCheckUTF8(reinterpret_cast<const xmlChar*>(text.c_str())) == 0) return false;
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

xmlNode* AddChild(xmlNode* parent, const char* name, const std::string& text) {
    // Empty text makes an element without content, which also serves for dict, array, true and
    // false. Other text goes through xmlNewTextChild, which escapes "&" and "<"; xmlNewChild would
    // read "&" as the start of an entity.
    if (text.empty()) return xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name), nullptr);
    return xmlNewTextChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name),
                           reinterpret_cast<const xmlChar*>(text.c_str()));
}

std::string RealText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
    char buffer[64];
    // Seventeen significant digits are enough for any double to read back as the same value; 0.1
    // is written as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Adds value and all it holds below parent. On false the nodes added so far stay in the tree, so
// the caller must give up the document, as FormatPropertyListXML does.
bool AddValue(xmlNode* parent, const PropertyList& value) {
    switch (value.GetType()) {
        case PropertyList::Type::Dictionary: {
            xmlNode* node = AddChild(parent, "dict", std::string());
            for (const auto& item : value.DictionaryItems()) {
                if (!CarriableText(item.first) || AddChild(node, "key", item.first) == nullptr) return false;
                if (!AddValue(node, item.second)) return false;
            }
            // With a null node the first AddChild above already fails, as libxml2 adds nothing to
            // a null parent; this test catches the failure for an empty dictionary.
            return node != nullptr;
        }
        case PropertyList::Type::Array: {
            xmlNode* node = AddChild(parent, "array", std::string());
            for (const PropertyList& item : value.ArrayItems())
                if (!AddValue(node, item)) return false;
            return node != nullptr;
        }
        case PropertyList::Type::String:
            return CarriableText(value.StringValue()) && AddChild(parent, "string", value.StringValue()) != nullptr;
        case PropertyList::Type::Integer:
            return AddChild(parent, "integer", std::to_string(value.IntegerValue())) != nullptr;
        case PropertyList::Type::Real:
            return AddChild(parent, "real", RealText(value.RealValue())) != nullptr;
        case PropertyList::Type::Boolean:
            return AddChild(parent, value.BooleanValue() ? "true" : "false", std::string()) != nullptr;
        case PropertyList::Type::Date: {
            std::string text;
            return FormatDate(value.DateValue(), text) && AddChild(parent, "date", text) != nullptr;
        }
        case PropertyList::Type::Data:
            return AddChild(parent, "data", EncodeBase64(value.DataValue())) != nullptr;
    }
    return false;
}

}  // namespace

bool ParsePropertyListXML(const std::string& xml, PropertyList& list) {
    // The preferences and application files read here are other users' text, read through the
    // gate as any XML; the library's messages on them serve no one.
    XMLReadOptions options;
    options.loggedMessages = 0;
    XMLDocumentPtr doc;
    if (!ReadXMLDocument(xml, "property list", options, &doc)) return false;
    const xmlNode* top = xmlDocGetRootElement(doc.get());
    if (top == nullptr) return false;
    // A root other than plist is taken as the value itself, so a document that is just a dict is
    // accepted.
    if (NameIs(top, "plist")) {
        std::vector<const xmlNode*> children;
        if (!ElementChildren(top, children) || children.size() != 1) return false;
        top = children.front();
    }
    PropertyList parsed;
    if (!PropertyListXMLReader::ParseValue(top, parsed)) return false;
    list = std::move(parsed);
    return true;
}

bool FormatPropertyListXML(const PropertyList& list, std::string& xml) {
    XMLDocumentPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!doc) return false;
    xmlCreateIntSubset(doc.get(), reinterpret_cast<const xmlChar*>("plist"),
                       reinterpret_cast<const xmlChar*>("-//Apple//DTD PLIST 1.0//EN"),
                       reinterpret_cast<const xmlChar*>("http://www.apple.com/DTDs/PropertyList-1.0.dtd"));
    xmlNode* plist = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("plist"));
    if (plist == nullptr) return false;
    // From here plist belongs to the document and is freed with it, so the failure returns below
    // need not free it.
    xmlDocSetRootElement(doc.get(), plist);
    xmlNewProp(plist, reinterpret_cast<const xmlChar*>("version"), reinterpret_cast<const xmlChar*>("1.0"));
    if (!AddValue(plist, list)) return false;
    xmlChar* text = nullptr;
    int size = 0;
    // Format 1 indents the elements; the blank text this puts inside containers is what
    // ElementChildren lets pass on reading. The library allocates text, and a null there means the
    // dump failed.
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    if (text == nullptr) return false;
    xml.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    xmlFree(text);
    return true;
}

}  // namespace Platform
