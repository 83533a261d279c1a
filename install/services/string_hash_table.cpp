/*
 * Keeps string pairs in a vector of buckets, where a key's bucket is RotateXorHash modulo the
 * bucket count and each bucket is a vector chain. Put and Get search only that one chain. ItemAt
 * maps a flat ordinal onto a bucket and a chain position, and KeyAt, ValueAt and Items expose that
 * order. count_ is the number of distinct keys, kept in step by Put and Clear.
 */
#include "install/services/string_hash_table.h"

#include "install/services/rotate_xor_hash.h"

namespace install {

// A count of 0 becomes 1, so the modulo in BucketOf never divides by zero.
TStringHashTable::TStringHashTable(size_t bucketCount) : buckets_(bucketCount == 0 ? 1 : bucketCount) {}

size_t TStringHashTable::BucketOf(std::string_view key) const { return RotateXorHash(key) % buckets_.size(); }

void TStringHashTable::Put(std::string_view key, std::string_view value) {
  auto& chain = buckets_[BucketOf(key)];
  for (auto& item : chain) {
    if (item.key == key) {
      item.value = value;
      return;
    }
  }
  // count_ grows only here, so replacing the value of an existing key leaves Count() unchanged.
  chain.push_back(Item{std::string(key), std::string(value)});
  ++count_;
}

std::optional<std::string> TStringHashTable::Get(std::string_view key) const {
  for (const auto& item : buckets_[BucketOf(key)])
    if (item.key == key) return item.value;
  return std::nullopt;
}

bool TStringHashTable::Contains(std::string_view key) const { return Get(key).has_value(); }

std::string TStringHashTable::ValueOf(std::string_view key) const { return Get(key).value_or(std::string()); }

// Checking against count_ first makes any out-of-range ordinal return null without walking the
// buckets.
const TStringHashTable::Item* TStringHashTable::ItemAt(size_t i) const {
  if (i >= count_) return nullptr;
  for (const auto& chain : buckets_) {
    // Example: with chains of sizes 2, 0 and 3, i = 3 skips the first chain (i becomes 1), skips
    // the empty one, and returns the second item of the third chain.
    if (i < chain.size()) return &chain[i];
    i -= chain.size();
  }
  return nullptr;
}

std::string TStringHashTable::KeyAt(size_t i) const {
  const Item* item = ItemAt(i);
  return item ? item->key : std::string();
}

std::string TStringHashTable::ValueAt(size_t i) const {
  const Item* item = ItemAt(i);
  return item ? item->value : std::string();
}

std::vector<std::pair<std::string, std::string>> TStringHashTable::Items() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(count_);
  for (const auto& chain : buckets_)
    for (const auto& item : chain) out.emplace_back(item.key, item.value);
  return out;
}

// The buckets stay allocated, so BucketCount() and each key's bucket are the same after Clear.
void TStringHashTable::Clear() {
  for (auto& chain : buckets_) chain.clear();
  count_ = 0;
}

}  // namespace install
