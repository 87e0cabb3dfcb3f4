/*
 * Fills a proxy record by handing it to a native XML parser built on the file's path; the parser's
 * answer is the result.
 */
#include "PayloadProxy.h"

#include <memory>

#include "QLMLogger.h"
#include "XMLParserNative.h"

namespace PayloadProxy {

bool DataStore::Load(const FileSystemPath& proxyPath) {
    QLM_Logger_Log("%s: %s: Called PayloadProxy::DataStore::Load with inProxyFilePath %s\n", "QLM",
                   "_info_", proxyPath.AsUTF8String().c_str());
    std::unique_ptr<XMLParser> reader(new XMLParserNative(proxyPath.AsNative()));
    return reader->FetchProxyData(*this);
}

}  // namespace PayloadProxy
