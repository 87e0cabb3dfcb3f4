// Mutated documents near the attribute and namespace bounds: whenever the reader gate's decoding
// and markup check let one through, the tree the XML library builds from that text, repairing what
// it can as the string reader lets it, has no element with more attributes, no more namespaces
// than the bounds allow and no declaration. The check must never count less than the library
// builds, however broken the markup.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <random>
#include <string>

#include "Platform/XMLMarkupLimits.h"
#include "Platform/XMLReaderGate.h"
#include "Platform/XMLText.h"

namespace {

unsigned long Setting(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoul(text, nullptr, 10) : fallback;
}

std::string Attributes(std::size_t count, const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += " " + name + std::to_string(i) + "=\"v\"";
    return text;
}

// Close under every bound, so that a few mutations may take it past one or keep it inside.
std::string Seed() {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<r" + Attributes(250, "a") + ">\n<e" + Attributes(120, "xmlns:p") +
           "><f" + Attributes(120, "xmlns:q") + Attributes(120, "b") + "/></e>\n<!-- c=\"1\" --><![CDATA[ d=\"2\" ]]>\n</r>\n";
}

const char* const kTokens[] = {
    "\"", "'", "<", ">", "/>", "=", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", " g=\"v\"", " g='v'",
    " xmlns:z=\"u\"", " xmlns=\"u\"", "<!DOCTYPE r [", "<!ATTLIST r z CDATA \"d\">", "]>", "<n ", "</n>", "\n",
    "<? ", "<?xml ", "\x01", "\xEF\xBB\xBF", "[", "<!DOCTYPE r PUBLIC \"p\" \"s\">", "<!ENTITY e \"x\">",
    "<!ATTLIST n i ID #IMPLIED>", "---", "<!DOCTYPE ", " SYSTEM ", "&e;",
};

std::string Mutate(std::string data, std::mt19937& random) {
    int rounds = 1 + static_cast<int>(random() % 6);
    for (int round = 0; round < rounds; ++round) {
        std::size_t at = random() % (data.size() + 1);
        std::size_t length = 1 + random() % 400;
        switch (random() % 3) {
            case 0:
                data.insert(at, kTokens[random() % (sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 1:
                if (at < data.size()) data.insert(at, data.substr(at, length));
                break;
            case 2:
                if (at < data.size()) data.erase(at, length);
                break;
        }
    }
    return data;
}

struct Built {
    std::size_t mostAttributes = 0;  // on one element, namespace declarations included
    std::size_t namespaces = 0;
};

void Walk(const xmlNode* node, Built& built) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        std::size_t attributes = 0;
        for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) ++attributes;
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
            ++attributes;
            ++built.namespaces;
        }
        if (attributes > built.mostAttributes) built.mostAttributes = attributes;
        Walk(node->children, built);
    }
}

void Quiet(void*, xmlErrorPtr) {}

}  // namespace

TEST(MarkupLimitsFuzz, WhatTheCheckLetsThroughTheLibraryBuildsWithinTheBounds) {
    const unsigned long iterations = Setting("QUARNIX_FUZZ_ITERATIONS", 1000);
    std::mt19937 random(static_cast<std::mt19937::result_type>(Setting("QUARNIX_FUZZ_SEED", 20081120)));
    xmlSetStructuredErrorFunc(nullptr, Quiet);
    const std::string seed = Seed();
    unsigned long within = 0;
    unsigned long refused = 0;
    for (unsigned long i = 0; i < iterations; ++i) {
        const std::string data = Mutate(seed, random);
        std::string text;
        Platform::XMLText::Problem problem;
        std::size_t line = 0;
        if (Platform::XMLText::Decode(data, Platform::kMaxXMLTextBytes, &text, &problem) != Platform::XMLText::kText ||
            Platform::XMLMarkupLimits::Check(text, &line) != Platform::XMLMarkupLimits::kWithinLimits) {
            ++refused;
            continue;
        }
        ++within;
        // The library as the gate runs it, without the gate's own stop at a declaration.
        xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "fuzz.xml", nullptr,
                                           XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
        if (document == nullptr) continue;
        Built built;
        Walk(document->children, built);
        const bool declarations = document->intSubset != nullptr && document->intSubset->children != nullptr;
        xmlFreeDoc(document);
        EXPECT_LE(built.mostAttributes, Platform::XMLMarkupLimits::kMaxAttributesPerElement) << data;
        EXPECT_LE(built.namespaces, Platform::XMLMarkupLimits::kMaxNamespaceDeclarations) << data;
        EXPECT_FALSE(declarations) << data;
    }
    // Both sides of the bounds were reached.
    EXPECT_GT(within, iterations / 10);
    EXPECT_GT(refused, iterations / 10);
}
