// Fixture files and small XML texts shared by the reader and loader tests.
#pragma once

#include <string>

namespace payloadxmltest {

inline std::string Fixture(const std::string& name) {
    return std::string(QUARNIX_SOURCE_DIR) + "/tests/payloadxml/fixtures/" + name;
}

// A proxy file assembled from its parts; each test replaces the part it is about.
struct ProxyText {
    std::string orvexCode = R"(<Property name="OrvexCode">{D0000000-0000-4000-8000-00000000000D}</Property>)";
    std::string version = R"(<Property name="ProductVersion">2.0.1</Property>)";
    std::string name = R"(<Property name="ProductName">Suite_2.0.1</Property>)";
    std::string family = "<Family>Suite</Family>";
    std::string satisfied = "<ProductName>Orvex Suite</ProductName>";
    std::string rest;  // anything after Satisfies
    std::string prologue = R"(<?xml version="1.0" encoding="UTF-8"?>)";

    std::string Text() const {
        return prologue + "\n<PayloadInfo>\n<InstallerProperties>" + orvexCode + version + name +
               "</InstallerProperties>\n<Satisfies><ProductInfo>" + family + satisfied +
               "</ProductInfo></Satisfies>\n" + rest + "</PayloadInfo>\n";
    }
};

}  // namespace payloadxmltest
