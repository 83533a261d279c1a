/*
 * Implements the registry: FindFactory resolves an identifier first from the hash-list cache, then
 * from the miss list, and only then by a linear scan of the factory list, recording the outcome in
 * one or the other. RegisterFactory moves identifiers that the new factory supports out of the
 * miss list into the cache, and unregistering removes the cache entries for the identifier's text.
 * TSysService answers identifiers it implements with a non-owning pointer to itself and all others
 * through a factory's CreateInstance.
 */
#include "install/services/factories.h"

#include <exception>

#include <fmt/printf.h>

#include "install/services/log.h"
#include "platform/text.h"

namespace install {

void TBaseFactory::DetachFrom(IFactoryKeyCache* cache) {
  // Removes the cache entries under this factory's own identifier text; a null cache is ignored.
  if (cache) cache->RemoveKey(GuidToString(iid_));
}

bool TIntfFactory::CreateInstance(const Guid& iid, std::shared_ptr<IInterface>& out, std::string& errorText) {
  // out is cleared first so that every false return leaves it empty.
  out.reset();
  std::shared_ptr<IInterface> created;
  try {
    // A factory without a creator makes no object and so fails with the not-found text below.
    if (creator_) created = creator_();
  } catch (const std::exception& e) {
    errorText = e.what();
    return false;
  } catch (...) {
    errorText = fmt::sprintf(kInterfaceNotFoundText, GuidToString(iid));
    return false;
  }
  // The new object itself must implement the requested iid, not just the factory.
  if (!created || !created->Implements(iid)) {
    errorText = fmt::sprintf(kInterfaceNotFoundText, GuidToString(iid));
    return false;
  }
  out = std::move(created);
  return true;
}

int TSysFactoryList::IndexOf(const Guid& iid) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->Supports(iid)) return static_cast<int>(i);
  return -1;
}

int TSysFactoryList::IndexOfObject(const TFactory* factory) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == factory) return static_cast<int>(i);
  return -1;
}

std::unique_ptr<TFactory> TSysFactoryList::Extract(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  auto it = items_.begin() + index;
  std::unique_ptr<TFactory> out = std::move(*it);
  items_.erase(it);
  return out;
}

TSysFactoryManager::TSysFactoryManager() = default;

int TSysFactoryManager::MissIndex(std::string_view key) const {
  for (size_t i = 0; i < missList_.size(); ++i)
    if (platform::SameText(missList_[i], key)) return static_cast<int>(i);
  return -1;
}

TFactory* TSysFactoryManager::RegisterFactory(std::unique_ptr<TFactory> factory) {
  if (!factory) return nullptr;
  TFactory* raw = factory.get();
  factories_.Add(std::move(factory));
  // Walks backwards so that erasing index i does not shift entries still to be checked; with three
  // misses where the first and last match, index 2 is erased, then index 0.
  for (size_t i = missList_.size(); i-- > 0;) {
    Guid iid = ParseGuid(missList_[i]);
    if (raw->Supports(iid)) {
      cache_.Put(missList_[i], raw);
      missList_.erase(missList_.begin() + static_cast<ptrdiff_t>(i));
    }
  }
  return raw;
}

std::unique_ptr<TFactory> TSysFactoryManager::UnregisterFactory(TFactory* factory) {
  int index = factories_.IndexOfObject(factory);
  if (index < 0) return nullptr;
  // Detach and release happen while the factory is still in the list, before it is extracted.
  factory->DetachFrom(this);
  factory->ReleaseInstance();
  return factories_.Extract(index);
}

int TSysFactoryManager::UnregisterFactoryByIid(const Guid& iid, std::unique_ptr<TFactory>* removed) {
  std::string key = GuidToString(iid);
  int index = factories_.IndexOf(iid);
  // Without a factory for iid, the cache and miss list are left alone and -1 is returned.
  if (index < 0) return -1;
  std::unique_ptr<TFactory> factory = factories_.Extract(index);
  // Removes every cache entry for the key, shadowed ones included.
  RemoveKey(key);
  int miss = MissIndex(key);
  if (miss >= 0) missList_.erase(missList_.begin() + miss);
  // When removed is null, the factory is freed at the end of this function.
  if (removed) *removed = std::move(factory);
  return miss;
}

bool TSysFactoryManager::HasFactory(const Guid& iid) { return FindFactory(iid) != nullptr; }

TFactory* TSysFactoryManager::FindFactory(const Guid& iid) {
  std::string key = GuidToString(iid);
  // A cache hit returns without counting a scan.
  if (auto cached = cache_.Get(key)) return *cached;
  // A remembered miss also returns without a scan, until a factory supporting the key is
  // registered.
  if (MissIndex(key) >= 0) return nullptr;
  ++scanCount_;
  int index = factories_.IndexOf(iid);
  if (index < 0) {
    // The key is recorded as a miss so the next lookup for it skips the scan.
    missList_.push_back(key);
    return nullptr;
  }
  TFactory* factory = factories_.At(index);
  cache_.Put(key, factory);
  return factory;
}

void TSysFactoryManager::RemoveKey(std::string_view key) {
  // A key can have been put more than once (a cache entry shadowing another).
  while (cache_.Remove(key)) {
  }
}

int32_t TSysService::QueryInterface(const Guid& iid, std::shared_ptr<IInterface>& out, std::string* errorText) {
  out.reset();
  if (Implements(iid)) {
    // The service lives as long as the program; hand out a non-owning reference.
    out = std::shared_ptr<IInterface>(std::shared_ptr<void>(), this);
    return kSOk;
  }
  TFactory* factory = manager_.FindFactory(iid);
  // No factory at all: kENoInterface with errorText left untouched.
  if (!factory) return kENoInterface;
  std::string text;
  if (!factory->CreateInstance(iid, out, text)) {
    // A failed creation is logged before it is reported.
    WriteLog("TSysService.QueryInterface err :" + text);
    if (errorText) *errorText = text;
    return kENoInterface;
  }
  return kSOk;
}

TSysFactoryManager& FactoryManager() {
  // Created on first call; SysService calls this while constructing its service, so the manager is
  // built first and outlives the service.
  static TSysFactoryManager manager;
  return manager;
}

TSysService& SysService() {
  static TSysService service(FactoryManager());
  return service;
}

}  // namespace install
