// The handler factory: per operation kind the creator of the handler
// (IPackagesHandler) and of the processor (IProcessor); before each request it
// makes the creator of the current kind the active factory of the service
// registry, so that a handler and the processor it asks for while being built
// always belong to the same kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/services/factories.h"
#include "install/services/interfaces.h"

namespace install {

// Identifiers of the engine's interfaces (the interfaces themselves carry them
// as kIid).
inline constexpr Guid kIidPackagesHandler = ParseGuid("{618F5927-B73A-4C72-82C2-431C396F8F7E}");
inline constexpr Guid kIidProcessor = ParseGuid("{E812B450-6669-4EAE-A3FD-A3AE71DAF7AA}");

// Operation kinds.
enum OperationKind : uint8_t { kKindInstall = 1, kKindUninstall = 2, kKindUpgrade = 3, kKindMake = 4 };

class IPackageHanderReg : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{580AEBD8-E0C1-423B-A37A-EF80F4A8539B}");
  virtual void SetCreator(InterfaceCreator creator) = 0;
  virtual void SetKind(uint8_t kind) = 0;
  virtual void SetIid(const Guid& iid) = 0;
  virtual void SetRegistered(bool registered) = 0;
  virtual const InterfaceCreator& GetCreator() const = 0;
  virtual uint8_t GetKind() const = 0;
  virtual const Guid& GetIid() const = 0;
  virtual bool GetRegistered() const = 0;
};

class TPackageHanderRegClass : public IPackageHanderReg {
 public:
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IPackageHanderReg>(iid); }
  void SetCreator(InterfaceCreator creator) override { creator_ = std::move(creator); }
  void SetKind(uint8_t kind) override { kind_ = kind; }
  void SetIid(const Guid& iid) override { iid_ = iid; }
  void SetRegistered(bool registered) override { registered_ = registered; }
  const InterfaceCreator& GetCreator() const override { return creator_; }
  uint8_t GetKind() const override { return kind_; }
  const Guid& GetIid() const override { return iid_; }
  bool GetRegistered() const override { return registered_; }

 private:
  InterfaceCreator creator_;
  uint8_t kind_ = 0;
  Guid iid_{};
  bool registered_ = false;
};

class TPackageHanderFactory {
 public:
  // Works on the given registry (the process-wide one by default).
  TPackageHanderFactory();
  explicit TPackageHanderFactory(TSysFactoryManager& manager);

  void RegisterCreator(uint8_t kind, const Guid& iid, InterfaceCreator creator);
  void ActivateCreator(const Guid& iid, uint8_t kind);
  void SetKind(uint8_t kind) { kind_ = kind; }
  uint8_t Kind() const { return kind_; }

  // New instances of the current kind (null when none is registered; the
  // reason, if any, in errorText).
  bool GetHandler(std::shared_ptr<IInterface>& out, std::string* errorText = nullptr);
  bool GetProcessor(std::shared_ptr<IInterface>& out, std::string* errorText = nullptr);

  const std::vector<std::shared_ptr<IPackageHanderReg>>& Records() const { return records_; }

  // A new instance of a kind straight from its creator: no registry, no
  // current kind, so any thread may ask once the classes are registered
  // (the program registers them before it starts any other thread).
  std::shared_ptr<IInterface> NewInstance(uint8_t kind, const Guid& iid) const;

 private:
  TSysFactoryManager& manager_;
  TSysService service_;
  std::vector<std::shared_ptr<IPackageHanderReg>> records_;
  uint8_t kind_ = 0;
};

// The process-wide handler factory (on the process-wide registry).
TPackageHanderFactory& PackageHanderFactory();

// SetKind(kind), then GetHandler: how the wizard and the upgrade window obtain
// every handler.
bool GetPackagesHandler(uint8_t kind, std::shared_ptr<IInterface>& out);

// The typed forms for the engine's interfaces (I::kIid must be the registered
// identifier).
template <typename I>
std::shared_ptr<I> GetPackagesHandlerAs(uint8_t kind) {
  std::shared_ptr<IInterface> out;
  if (!GetPackagesHandler(kind, out)) return nullptr;
  return std::dynamic_pointer_cast<I>(out);
}
template <typename I>
std::shared_ptr<I> GetProcessorAs() {
  std::shared_ptr<IInterface> out;
  if (!PackageHanderFactory().GetProcessor(out)) return nullptr;
  return std::dynamic_pointer_cast<I>(out);
}

}  // namespace install
