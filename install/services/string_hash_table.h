// TStringHashTable: string keys to string values, a fixed number of buckets
// (256 everywhere in the installer), each a chain in insertion order. Keys
// compare byte for byte. Ordinal i walks bucket by bucket and along each chain,
// which is the order in which a parameter section is written back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace install {

class TStringHashTable {
 public:
  explicit TStringHashTable(size_t bucketCount = 256);

  // Replaces the value of an existing key; a new key goes to the end of its chain.
  void Put(std::string_view key, std::string_view value);
  std::optional<std::string> Get(std::string_view key) const;
  bool Contains(std::string_view key) const;
  // The value, or the empty text when absent.
  std::string ValueOf(std::string_view key) const;

  size_t Count() const { return count_; }
  size_t BucketCount() const { return buckets_.size(); }
  // Key and value of ordinal i; the empty text outside 0..Count()-1.
  std::string KeyAt(size_t i) const;
  std::string ValueAt(size_t i) const;
  // All items in ordinal order.
  std::vector<std::pair<std::string, std::string>> Items() const;
  void Clear();

 private:
  struct Item {
    std::string key;
    std::string value;
  };
  const Item* ItemAt(size_t i) const;
  size_t BucketOf(std::string_view key) const;

  std::vector<std::vector<Item>> buckets_;
  size_t count_ = 0;
};

}  // namespace install
