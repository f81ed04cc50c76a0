#include "hostdb/uRvnDataService.h"

namespace {
std::unique_ptr<IRvnDataService>& ServiceSlot() {
  static std::unique_ptr<IRvnDataService> service;
  return service;
}
} // namespace

void SetRvnDataService(std::unique_ptr<IRvnDataService> service) {
  ServiceSlot() = std::move(service);
}

IRvnDataService& RvnDataService() {
  if (!ServiceSlot()) throw Exception("Rvn Data Service not loaded");
  return *ServiceSlot();
}

bool RvnDataServiceConnected() {
  return ServiceSlot() && ServiceSlot()->Connected();
}
