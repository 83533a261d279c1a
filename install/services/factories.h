// The service registry: a process-wide service answers an interface query by
// creating a new instance through the factory registered for the interface's
// identifier. Factories are not reference-counted; the manager's list owns
// them. Lookups are cached by identifier text and identifiers known to have no
// factory are remembered in a miss list, so repeated queries do not rescan.
// All of it runs on the user-interface thread; there are no locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/services/hash_list.h"
#include "install/services/interfaces.h"

namespace install {

class TSysFactoryManager;

class IFactoryKeyCache : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{BCF06768-CF57-41C8-AC40-C17135A80089}");
  virtual void RemoveKey(std::string_view key) = 0;
};

// Creates a new object for each call.
using InterfaceCreator = std::function<std::shared_ptr<IInterface>()>;

// An object standing for one interface identifier, owned by the factory
// manager. Use RegisterNewFactory to create one: a factory already registered
// for the identifier is unregistered (and freed) first.
class TCustomIntfObj : public IInterface {
 public:
  explicit TCustomIntfObj(const Guid& iid) : iid_(iid) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<>(iid); }
  const Guid& Iid() const { return iid_; }

 protected:
  Guid iid_;
};

class TFactory : public TCustomIntfObj {
 public:
  using TCustomIntfObj::TCustomIntfObj;
  // A new instance for iid; false with errorText when none could be made.
  virtual bool CreateInstance(const Guid& iid, std::shared_ptr<IInterface>& out,
                              std::string& errorText) = 0;
  virtual void ReleaseInstance() = 0;
  virtual bool Supports(const Guid& iid) const = 0;
  virtual void DetachFrom(IFactoryKeyCache* cache) = 0;
};

class TBaseFactory : public TFactory {
 public:
  using TFactory::TFactory;
  bool Supports(const Guid& iid) const override { return iid == iid_; }
  void DetachFrom(IFactoryKeyCache* cache) override;
};

inline constexpr char kInterfaceNotFoundText[] = "未找到%s接口！";

class TIntfFactory : public TBaseFactory {
 public:
  TIntfFactory(const Guid& iid, InterfaceCreator creator)
      : TBaseFactory(iid), creator_(std::move(creator)) {}
  // Calls the creator and checks that the new object implements iid; when it
  // does not: false with "未找到{IID}接口！".
  bool CreateInstance(const Guid& iid, std::shared_ptr<IInterface>& out,
                      std::string& errorText) override;
  void ReleaseInstance() override {}

 private:
  InterfaceCreator creator_;
};

// The owning list of factories in registration order.
class TSysFactoryList {
 public:
  void Add(std::unique_ptr<TFactory> factory) { items_.push_back(std::move(factory)); }
  // Position of the first factory that supports iid, or -1.
  int IndexOf(const Guid& iid) const;
  int IndexOfObject(const TFactory* factory) const;
  std::unique_ptr<TFactory> Extract(int index);
  TFactory* At(int index) const { return items_[static_cast<size_t>(index)].get(); }
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<std::unique_ptr<TFactory>> items_;
};

class TSysFactoryManager : public IFactoryKeyCache {
 public:
  TSysFactoryManager();
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IFactoryKeyCache>(iid); }

  // Appends the factory; identifiers of the miss list that it supports move
  // into the lookup cache.
  TFactory* RegisterFactory(std::unique_ptr<TFactory> factory);
  // Detaches the factory from the cache, releases its instance and takes it
  // out of the list (handing it back; dropping it frees it).
  std::unique_ptr<TFactory> UnregisterFactory(TFactory* factory);
  // Takes the factory for iid out of the list, cache and miss list. Returns
  // the position the identifier had in the miss list, or -1; the removed
  // factory, if any, goes to removed.
  int UnregisterFactoryByIid(const Guid& iid, std::unique_ptr<TFactory>* removed = nullptr);
  bool HasFactory(const Guid& iid);
  TFactory* FindFactory(const Guid& iid);

  void RemoveKey(std::string_view key) override;

  const TSysFactoryList& Factories() const { return factories_; }
  const std::vector<std::string>& MissList() const { return missList_; }
  // How many times the factory list was scanned (a cached lookup scans nothing).
  int ScanCount() const { return scanCount_; }

 private:
  int MissIndex(std::string_view key) const;
  TSysFactoryList factories_;
  THashList<TFactory*> cache_{256};
  std::vector<std::string> missList_;
  int scanCount_ = 0;
};

// Creates a factory of type F, replacing the one registered for its identifier.
template <typename F, typename... Args>
F* RegisterNewFactory(TSysFactoryManager& manager, const Guid& iid, Args&&... args) {
  manager.UnregisterFactoryByIid(iid);
  auto factory = std::make_unique<F>(iid, std::forward<Args>(args)...);
  F* raw = factory.get();
  manager.RegisterFactory(std::move(factory));
  return raw;
}

// The service object: answers IInterface itself and every other identifier
// with a new instance from the manager's factory.
class TSysService : public IInterface {
 public:
  explicit TSysService(TSysFactoryManager& manager) : manager_(manager) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<>(iid); }

  // kSOk with out set, or kENoInterface (errorText set when a factory existed
  // but its object did not implement iid).
  int32_t QueryInterface(const Guid& iid, std::shared_ptr<IInterface>& out, std::string* errorText = nullptr);

  template <typename I>
  std::shared_ptr<I> Query(std::string* errorText = nullptr) {
    std::shared_ptr<IInterface> out;
    if (QueryInterface(I::kIid, out, errorText) != kSOk) return nullptr;
    return std::dynamic_pointer_cast<I>(out);
  }

 private:
  TSysFactoryManager& manager_;
};

// The process-wide objects, created on first use.
TSysFactoryManager& FactoryManager();
TSysService& SysService();

}  // namespace install
