// A small writer of JSON-style text: the answers of the published methods are trees of these
// nodes serialized without white space, every value in double quotes (the page reads every value
// as a string). It writes only.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "TessalJSPublisherUtilities.h"

namespace JSONUtilities {

class JSONBase {
public:
    virtual void Serialize(std::ostream& out) const = 0;
    virtual ~JSONBase() = default;

    // The text with a backslash before each double quote, apostrophe and backslash, and line
    // feed and carriage return written as \n and \r. Everything else, other control characters
    // and the bytes of multi-byte characters included, passes unchanged.
    std::string EscapeValue(const std::string& text) const;

protected:
    // The frame of a property: "name":"value" with both escaped.
    void SerializeProperty(std::ostream& out, const std::string& name, const std::string& value) const;
};

// The text of a value inside its quotes: numbers in decimal, texts escaped by the frame.
inline std::string ValueText(const std::string& value) { return value; }
inline std::string ValueText(int value) { return std::to_string(value); }
inline std::string ValueText(TessalJSPublisherUtilities::JSResult value) {
    return std::to_string(static_cast<int>(value));
}

// A named value. Instances for std::string, int, const char* and TessalJSPublisherUtilities::JSResult;
// numbers are written in decimal inside the quotes.
template <typename T>
class JSONProperty : public JSONBase {
public:
    JSONProperty(const std::string& name, const T& value) : mValue(value), mName(name) {}
    void Serialize(std::ostream& out) const override { SerializeProperty(out, mName, ValueText(mValue)); }

private:
    T mValue;
    std::string mName;
};

// A const char* value is copied into the node (the caller's text may not outlive it) and escaped
// like a std::string value; a null pointer stands for the empty text.
template <>
class JSONProperty<const char*> : public JSONBase {
public:
    JSONProperty(const std::string& name, const char* const& value)
        : mValue(value != nullptr ? value : ""), mName(name) {}
    void Serialize(std::ostream& out) const override { SerializeProperty(out, mName, mValue); }

private:
    std::string mValue;
    std::string mName;
};

// An object: {children} or "name":{children}. Owns its children.
class JSONObject : public JSONBase {
public:
    JSONObject() = default;
    explicit JSONObject(const std::string& name) : mName(name) {}
    ~JSONObject() override;
    JSONObject(const JSONObject&) = delete;
    JSONObject& operator=(const JSONObject&) = delete;

    void Serialize(std::ostream& out) const override;

    // The new child belongs to this object; the pointer is for filling it.
    JSONObject* AddObject(const std::string& name);

    template <typename T>
    JSONProperty<T>* AddProperty(const std::string& name, T value) {
        JSONProperty<T>* property = new JSONProperty<T>(name, value);
        mChildren.push_back(property);
        return property;
    }

    // One property per entry, in the map's key order; answers how many were added.
    template <typename K, typename V>
    unsigned long AddPropertyMap(std::map<K, V> entries) {
        unsigned long count = 0;
        for (typename std::map<K, V>::const_iterator it = entries.begin(); it != entries.end(); ++it) {
            AddProperty<V>(it->first, it->second);
            ++count;
        }
        return count;
    }

private:
    std::string mName;
    std::vector<JSONBase*> mChildren;
};

// An array of unnamed objects; nothing writes one.
class JSONObjectArray {
public:
    JSONObjectArray() = default;
    ~JSONObjectArray();
    JSONObjectArray(const JSONObjectArray&) = delete;
    JSONObjectArray& operator=(const JSONObjectArray&) = delete;

    JSONObject* AddObject();

private:
    std::vector<JSONObject*> mChildren;
};

}  // namespace JSONUtilities
