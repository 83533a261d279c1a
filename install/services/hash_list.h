// THashList: a string-keyed hash list with separate chaining, shared by the
// services (the factory manager's lookup cache). Put inserts at the head of
// its chain without looking for the key, so a later Put shadows an earlier one
// until it is removed; keys compare byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/services/rotate_xor_hash.h"

namespace install {

template <typename T>
class THashList {
 public:
  // Called with an item's value just before the item is disposed.
  using ReleaseFn = std::function<void(T&)>;

  explicit THashList(size_t bucketCount = 256, ReleaseFn release = {})
      : buckets_(bucketCount == 0 ? 1 : bucketCount), release_(std::move(release)) {}
  ~THashList() { Clear(); }
  THashList(const THashList&) = delete;
  THashList& operator=(const THashList&) = delete;

  void Put(std::string_view key, T value) {
    auto& head = buckets_[BucketOf(key)];
    auto item = std::make_unique<Item>();
    item->key = std::string(key);
    item->value = std::move(value);
    item->next = std::move(head);
    head = std::move(item);
  }

  // The first item of the key's chain with that key.
  std::optional<T> Get(std::string_view key) const {
    for (const Item* it = buckets_[BucketOf(key)].get(); it; it = it->next.get())
      if (it->key == key) return it->value;
    return std::nullopt;
  }

  // Unlinks and disposes the first match; false when there is none.
  bool Remove(std::string_view key) {
    std::unique_ptr<Item>* link = &buckets_[BucketOf(key)];
    while (*link) {
      if ((*link)->key == key) {
        std::unique_ptr<Item> gone = std::move(*link);
        *link = std::move(gone->next);
        Dispose(*gone);
        return true;
      }
      link = &(*link)->next;
    }
    return false;
  }

  void Clear() {
    for (auto& head : buckets_) {
      while (head) {
        std::unique_ptr<Item> gone = std::move(head);
        head = std::move(gone->next);
        Dispose(*gone);
      }
    }
  }

  size_t BucketCount() const { return buckets_.size(); }
  size_t BucketOf(std::string_view key) const { return RotateXorHash(key) % buckets_.size(); }

 private:
  struct Item {
    std::unique_ptr<Item> next;
    std::string key;
    T value{};
  };
  void Dispose(Item& item) {
    if (release_) release_(item.value);
  }
  std::vector<std::unique_ptr<Item>> buckets_;
  ReleaseFn release_;
};

}  // namespace install
