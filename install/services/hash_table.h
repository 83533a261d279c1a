// THashTable: string keys to shared objects, 256 buckets, each a sorted,
// case-sensitive list. Used as the section map of parameter files and by the
// device information records. Lookup, insert-or-replace, ordinal enumeration,
// count and clear.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/services/rotate_xor_hash.h"

namespace install {

template <typename T>
class THashTable {
 public:
  explicit THashTable(size_t bucketCount = 256) : buckets_(bucketCount == 0 ? 1 : bucketCount) {}

  std::shared_ptr<T> Find(std::string_view key) const {
    const auto& b = buckets_[BucketOf(key)];
    auto it = std::lower_bound(b.begin(), b.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    return (it != b.end() && it->first == key) ? it->second : nullptr;
  }
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  void Put(std::string_view key, std::shared_ptr<T> value) {
    auto& b = buckets_[BucketOf(key)];
    auto it = std::lower_bound(b.begin(), b.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    if (it != b.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      b.insert(it, Entry(std::string(key), std::move(value)));
      ++count_;
    }
  }

  size_t Count() const { return count_; }
  // Ordinal i in bucket order, then list order; empty key and null outside the range.
  std::pair<std::string, std::shared_ptr<T>> At(size_t i) const {
    for (const auto& b : buckets_) {
      if (i < b.size()) return b[i];
      i -= b.size();
    }
    return {};
  }
  void Clear() {
    for (auto& b : buckets_) b.clear();
    count_ = 0;
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<T>>;
  size_t BucketOf(std::string_view key) const { return RotateXorHash(key) % buckets_.size(); }
  std::vector<std::vector<Entry>> buckets_;
  size_t count_ = 0;
};

}  // namespace install
