// PropertyList: a property-list value (dictionary, array, string, integer, real, Boolean, date,
// data) and its XML file format, read and written with libxml2.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Platform {

class PropertyList {
public:
    enum class Type { Dictionary, Array, String, Integer, Real, Boolean, Date, Data };
    typedef std::vector<PropertyList> Array;
    // Keys are unique; the order is the order of the file (or of insertion).
    typedef std::vector<std::pair<std::string, PropertyList>> Dictionary;

    PropertyList();  // an empty dictionary
    static PropertyList MakeDictionary();
    static PropertyList MakeArray();
    static PropertyList MakeString(const std::string& utf8);
    static PropertyList MakeInteger(long long value);
    static PropertyList MakeReal(double value);
    static PropertyList MakeBoolean(bool value);
    static PropertyList MakeDate(long long secondsSince1970);  // UTC, whole seconds
    static PropertyList MakeData(const std::vector<unsigned char>& bytes);

    Type GetType() const { return mType; }
    bool IsDictionary() const { return mType == Type::Dictionary; }
    bool IsArray() const { return mType == Type::Array; }
    bool IsString() const { return mType == Type::String; }

    // The scalar values; each gives its type's zero value when the list is of another type.
    const std::string& StringValue() const;  // String
    long long IntegerValue() const;          // Integer
    double RealValue() const;                // Real
    bool BooleanValue() const;               // Boolean
    long long DateValue() const;             // Date, seconds since 1970-01-01T00:00:00Z
    const std::vector<unsigned char>& DataValue() const;  // Data

    // Dictionary access; nullptr when the key is missing or this is not a dictionary.
    const PropertyList* Find(const std::string& key) const;
    PropertyList* Find(const std::string& key);
    // Adds or replaces the key; turns a list of another type into a dictionary first.
    void Set(const std::string& key, const PropertyList& value);
    bool Remove(const std::string& key);
    const Dictionary& DictionaryItems() const { return mDictionary; }

    // Array access; Append turns a list of another type into an array first.
    const Array& ArrayItems() const { return mArray; }
    void Append(const PropertyList& value);

    bool operator==(const PropertyList& other) const;
    bool operator!=(const PropertyList& other) const { return !(*this == other); }

private:
    friend class PropertyListXMLReader;  // builds the values it reads in place

    explicit PropertyList(Type type, long long integer = 0) : mType(type), mInteger(integer) {}

    Type mType;
    std::string mString;
    long long mInteger = 0;  // Integer, Boolean (0 or 1) and Date, seconds since 1970
    double mReal = 0.0;
    std::vector<unsigned char> mData;
    Array mArray;
    Dictionary mDictionary;
};

// Parses an XML property list (a "plist" document, or one bare value), through the reader gate
// (XMLReaderGate.h), in time proportional to its size. False, with list untouched, for text that
// the gate refuses, that is not well-formed XML or not a property list.
bool ParsePropertyListXML(const std::string& xml, PropertyList& list);

// The XML property-list document of list. False when a text is not valid UTF-8 or holds a
// character XML cannot carry.
bool FormatPropertyListXML(const PropertyList& list, std::string& xml);

}  // namespace Platform
