// The files the XML reading benchmark reads: the sample's proxy file as shipped or with many
// attributes on its root, the kinds of file another user or a patch folder may write to make the
// XML library work in the square of their size (a document type declaring ID attributes, attribute
// defaults or entities, one element's attributes hidden by an encoding or, for the recovering
// reader of the string file, by a processing instruction without a target), openings of comments
// never closed, a property list of many keys, and files of plain text of about the same sizes.
#pragma once

#include <iconv.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string Repeated(const std::string& text, long count) {
    std::string all;
    all.reserve(text.size() * static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) all += text;
    return all;
}

// name0="value" name1="value" ... with a blank before each.
inline std::string Attributes(long count, const std::string& name = "a", const std::string& value = "v",
                              char quote = '"') {
    std::string text;
    for (long i = 0; i < count; ++i) text += " " + name + std::to_string(i) + "=" + quote + value + quote;
    return text;
}

inline std::string SampleProxy() {
    return ReadWhole(std::string(QUARNIX_SOURCE_DIR) + "/resources/sample/extensions/SuiteFix/SuiteFix.proxy.xml");
}

const char kSampleRoot[] = "<PayloadInfo version=\"1.0\">";

// The sample's proxy file with a document type before its root and markup first inside it.
inline std::string ProxyWith(const std::string& doctype, const std::string& inside) {
    std::string text = SampleProxy();
    const std::size_t root = text.find(kSampleRoot);
    text.insert(root + sizeof kSampleRoot - 1, "\n" + inside);
    text.insert(root, doctype);
    return text;
}

// The sample's proxy file whose document type declares declarations.
inline std::string ProxyDeclaring(const std::string& declarations, const std::string& inside) {
    return ProxyWith("<!DOCTYPE PayloadInfo [" + declarations + "]>\n", inside);
}

// The sample's proxy file, its root given count attributes in place of its one.
inline std::string ProxyWithRootAttributes(long count) {
    std::string text = SampleProxy();
    text.replace(text.find(kSampleRoot), sizeof kSampleRoot - 1, "<PayloadInfo" + Attributes(count) + ">");
    return text;
}

// A string file with one string, markup after it.
inline std::string StringsWith(const std::string& text, const std::string& after) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Localization>\n<String stringID=\"s\"><en_US>" + text +
           "</en_US></String>\n" + after + "</Localization>\n";
}

// A property list as the platform writes it: a dictionary holding the given items.
inline std::string PropertyListWith(const std::string& doctypeSubset, const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"" +
           (doctypeSubset.empty() ? std::string() : " [" + doctypeSubset + "]") +
           ">\n<plist version=\"1.0\">\n<dict>\n" + items + "</dict>\n</plist>\n";
}

// An application's Info.plist of keys keys, about 1 MiB for 30,000.
inline std::string PropertyListOfKeys(long keys) {
    std::string items;
    for (long i = 0; i < keys; ++i)
        items += "<key>K" + std::to_string(100000 + i) + "</key><string>v</string>\n";
    return PropertyListWith("", items);
}

// ID attributes declared for one element: the library checks each against every earlier one.
inline std::string IdDeclarations(long count) {
    std::string declaration = "<!ATTLIST a";
    for (long i = 0; i < count; ++i) declaration += " i" + std::to_string(i) + " ID #IMPLIED";
    return declaration + ">";
}

// Attribute defaults of element (namespace declarations when prefix is "xmlns:"), which each such
// element then carries.
inline std::string AttributeDefaults(const std::string& element, const std::string& prefix, int count) {
    std::string declaration = "<!ATTLIST " + element;
    for (int i = 0; i < count; ++i)
        declaration += " " + prefix + "p" + std::to_string(i) + " CDATA \"u" + std::to_string(i) + "\"";
    return declaration + ">";
}

// An entity whose text is an element of count attributes, spelt with character references.
inline std::string EntityHidingAnElement(long count) {
    return "<!ENTITY e \"&#60;a" + Attributes(count, "x", "", '\'') + "/&#62;\">";
}

// utf8 in encoding, through the C library; "" when it cannot be written in it.
inline std::string Encoded(const std::string& utf8, const char* encoding) {
    iconv_t converter = iconv_open(encoding, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string in = utf8;
    std::string out(in.size() * 8 + 64, '\0');
    char* inAt = &in[0];
    char* outAt = &out[0];
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    const bool converted = iconv(converter, &inAt, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1) &&
                           iconv(converter, nullptr, nullptr, &outAt, &outLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!converted) return std::string();
    out.resize(out.size() - outLeft);
    return out;
}

// A name of one CJK character whose bytes in encoding hold ">": a scan of the raw bytes takes the
// tag for closed right after it. "e" when there is none.
inline std::string NameWithAHiddenClose(const char* encoding) {
    for (char32_t c = 0x4E00; c < 0x9FA5; ++c) {
        const std::string utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                  static_cast<char>(0x80 | (c & 0x3F))};
        if (Encoded(utf8, encoding).find('>') != std::string::npos) return utf8;
    }
    return "e";
}

// The sample's proxy file in encoding, holding an element of count attributes; the declaration
// stays in ASCII, where the library looks for the encoding's name.
inline std::string ProxyInEncoding(const char* encoding, long count, bool byteOrderMark) {
    const std::string name = NameWithAHiddenClose(encoding);
    std::string text = ProxyWith("", "<" + name + Attributes(count) + "/>\n");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    text.replace(0, declaration.size(), "");
    const std::string label = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>";
    if (std::string(encoding).compare(0, 6, "UTF-16") == 0)
        return Encoded((byteOrderMark ? "\xEF\xBB\xBF" : "") + label + text, encoding);
    if (std::string(encoding) == "IBM037") return Encoded(label + text, encoding);
    return label + Encoded(text, encoding);
}

}  // namespace bench
