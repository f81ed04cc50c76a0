// A bespoke-data provider plug-in: it refuses every login, which is all the
// tests need to tell that it was loaded and called.

#include "hostdb/uBespokeData.h"

namespace {

class TRefusingProvider : public IBespokeDataProvider {
public:
  bool Login(const std::string&, const std::string&) override { return false; }
  void Logout() override {}
  int ExternalDataInitLocal(const std::string&, const std::string&) override { return 0; }
  int ExternalDataStatus(int, std::string&) override { return 1; }
  void ExternalDataCancel(int) override {}
  void ExternalDataRead() override {}
};

} // namespace

extern "C" __attribute__((visibility("default"))) IBespokeDataProvider* BespokeDataProvider() {
  return new TRefusingProvider();
}
