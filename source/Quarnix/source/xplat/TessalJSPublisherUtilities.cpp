// The error object of the published methods.
#include "TessalJSPublisherUtilities.h"

#include <sstream>

#include "JSONUtilities.h"

namespace TessalJSPublisherUtilities {

// Builds the JSON texts for published methods' answers: an error object, whose code goes in before
// the caller's extra entries so that it leads the serialized text, and a fixed success text.
const std::string kErrorPropertyName = "_error";
const std::string kMIRLErrorPropertyName = "mirlError";

std::string MakeJSONErrorObj(JSResult code, std::map<std::string, std::string> extra) {
    JSONUtilities::JSONObject root;
    root.AddProperty<JSResult>(kErrorPropertyName, code);
    root.AddPropertyMap(extra);
    std::ostringstream text;
    root.Serialize(text);
    return text.str();
}

std::string MakeJSONSuccessObj() { return "{ \"success\": 1 }"; }

}  // namespace TessalJSPublisherUtilities
