// Result codes and the error object of the published methods.
#pragma once

#include <map>
#include <string>

namespace TessalJSPublisherUtilities {

// The page reads the numbers.
enum JSResult {
    kJSSuccess = 0,             // never written into an error object
    kJSWrongArgumentCount = 1,  // a number of arguments the method does not take
    kJSInvalidArgument = 2,     // a required argument is empty, or a size is 0
    kJSFileNotFound = 4,
    kJSFailure = 9999,          // the work failed, the window refused, nothing found, or an exception
};

extern const std::string kErrorPropertyName;      // "_error"
extern const std::string kMIRLErrorPropertyName;  // "mirlError"

// {"_error":"N"} followed by one member per extra entry in key order.
std::string MakeJSONErrorObj(JSResult code, std::map<std::string, std::string> extra);
std::string MakeJSONSuccessObj();

}  // namespace TessalJSPublisherUtilities
