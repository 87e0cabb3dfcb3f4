// The JSON writer's text: escaping and the serialization of each node.
#include "JSONUtilities.h"

namespace JSONUtilities {

std::string JSONBase::EscapeValue(const std::string& text) const {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            case '"':
            case '\'':
            case '\\':
                escaped += '\\';
                escaped += c;
                break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

// Names come from payload codes and from the strings of the localization file as well as from
// fixed texts: they are escaped like values, so such a name cannot break the text.
void JSONBase::SerializeProperty(std::ostream& out, const std::string& name, const std::string& value) const {
    out << '"' << EscapeValue(name) << "\":\"" << EscapeValue(value) << '"';
}

JSONObject::~JSONObject() {
    for (JSONBase* child : mChildren) delete child;
}

void JSONObject::Serialize(std::ostream& out) const {
    if (!mName.empty()) out << '"' << EscapeValue(mName) << "\":";
    out << '{';
    for (size_t i = 0; i < mChildren.size(); ++i) {
        if (i != 0) out << ',';
        mChildren[i]->Serialize(out);
    }
    out << '}';
}

JSONObject* JSONObject::AddObject(const std::string& name) {
    JSONObject* object = new JSONObject(name);
    mChildren.push_back(object);
    return object;
}

JSONObjectArray::~JSONObjectArray() {
    for (JSONObject* child : mChildren) delete child;
}

JSONObject* JSONObjectArray::AddObject() {
    JSONObject* object = new JSONObject;
    mChildren.push_back(object);
    return object;
}

}  // namespace JSONUtilities
