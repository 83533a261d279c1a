/*
 * Keeps one record for each pair of kind and interface identifier, holding its creator. Before
 * each GetHandler or GetProcessor call it registers the current kind's creator with the service
 * registry and then queries the registry, so the result comes from the kind last set by SetKind.
 * RegisterCreator must run for a kind before that kind is requested. The process-wide factory and
 * GetPackagesHandler share one current kind.
 */
#include "install/services/package_handler_factory.h"

namespace install {

TPackageHanderFactory::TPackageHanderFactory() : TPackageHanderFactory(FactoryManager()) {}

TPackageHanderFactory::TPackageHanderFactory(TSysFactoryManager& manager) : manager_(manager), service_(manager) {}

void TPackageHanderFactory::RegisterCreator(uint8_t kind, const Guid& iid, InterfaceCreator creator) {
  // A second registration for the same kind and identifier is ignored, so the first creator stays.
  for (const auto& record : records_)
    if (record->GetKind() == kind && record->GetIid() == iid) return;
  auto record = std::make_shared<TPackageHanderRegClass>();
  record->SetKind(kind);
  record->SetIid(iid);
  record->SetCreator(std::move(creator));
  record->SetRegistered(false);
  records_.push_back(std::move(record));
}

void TPackageHanderFactory::ActivateCreator(const Guid& iid, uint8_t kind) {
  std::shared_ptr<IPackageHanderReg> found;
  for (const auto& record : records_) {
    if (record->GetKind() == kind && record->GetIid() == iid) {
      found = record;
      break;
    }
  }
  // An unknown pair leaves the registry untouched, and an already active record is not registered
  // again.
  if (!found || found->GetRegistered()) return;
  RegisterNewFactory<TIntfFactory>(manager_, found->GetIid(), found->GetCreator());
  found->SetRegistered(true);
  // The other kinds' records for this identifier lose their flag, so switching back to one of them
  // later registers its creator again.
  for (const auto& record : records_)
    if (record != found && record->GetIid() == iid) record->SetRegistered(false);
}

bool TPackageHanderFactory::GetHandler(std::shared_ptr<IInterface>& out, std::string* errorText) {
  ActivateCreator(kIidPackagesHandler, kind_);
  return service_.QueryInterface(kIidPackagesHandler, out, errorText) == kSOk;
}

bool TPackageHanderFactory::GetProcessor(std::shared_ptr<IInterface>& out, std::string* errorText) {
  ActivateCreator(kIidProcessor, kind_);
  return service_.QueryInterface(kIidProcessor, out, errorText) == kSOk;
}

std::shared_ptr<IInterface> TPackageHanderFactory::NewInstance(uint8_t kind, const Guid& iid) const {
  for (const auto& record : records_) {
    // A record without a creator is skipped rather than called.
    if (record->GetKind() == kind && record->GetIid() == iid && record->GetCreator()) return record->GetCreator()();
  }
  return nullptr;
}

TPackageHanderFactory& PackageHanderFactory() {
  static TPackageHanderFactory factory;
  return factory;
}

bool GetPackagesHandler(uint8_t kind, std::shared_ptr<IInterface>& out) {
  // The kind stays set after the call, so a later GetProcessor on the shared factory serves the
  // same kind.
  PackageHanderFactory().SetKind(kind);
  return PackageHanderFactory().GetHandler(out);
}

}  // namespace install
