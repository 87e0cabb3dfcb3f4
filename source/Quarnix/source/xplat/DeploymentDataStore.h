// The record a deployment file would fill; the reader only checks that such a file parses.
#pragma once

namespace Deployment {

struct DataStore {};

}  // namespace Deployment
