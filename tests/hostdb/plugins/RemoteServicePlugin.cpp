// A service plug-in for the tests of the plug-in loader: Connect accepts the
// address "good"; GetIntegerFromSQL answers the length of the SQL for the
// data name "Practice"; ExecSQL refuses with the service's own message.

#include <stdexcept>
#include <string>

#include "tests/support/RemoteServiceBase.h"

namespace {

class TPluginService : public TTestRemoteServiceBase {
public:
  bool Connect(const std::string& remoteURL) override { return remoteURL == "good"; }
  int64_t GetIntegerFromSQL(const std::string& dataName, const std::string& sql) override {
    if (dataName != "Practice") throw std::runtime_error("Unknown data name " + dataName);
    return static_cast<int64_t>(sql.size());
  }
  bool ExecSQL(const std::string&, const std::string& sql) override {
    throw std::runtime_error("The service refused: " + sql);
  }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IRemoteDataService* RvnIF() {
  return new TPluginService();
}
