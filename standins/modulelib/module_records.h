// The records the module library hands out, laid out byte for byte as its
// callers read them (native 8-byte pointers at fixed, unaligned offsets):
//
//   module record      byte 507: code as a length byte plus up to 255 characters
//   information record byte 2056: pointer to the parameter collection
//   collection         byte 4: pointer to the list
//   list               byte 0: pointer to the array of item pointers; byte 8: int32 count
//   parameter record   byte 0: name as a length byte plus characters;
//                      byte 260: pointer to a const char* variable with the value
//
// One ServedRecords object is built per configuration and is never freed, so
// that every pointer handed out stays valid for the life of the process.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "standins/modulelib/module_lib_ini.h"

namespace modulelib {

constexpr size_t kModuleCodeOffset = 507;
constexpr size_t kModuleRecordSize = kModuleCodeOffset + 256;
constexpr size_t kInfoParamsOffset = 2056;
constexpr size_t kInfoRecordSize = kInfoParamsOffset + 8;
constexpr size_t kCollectionListOffset = 4;
constexpr size_t kCollectionSize = kCollectionListOffset + 8;
constexpr size_t kListItemsOffset = 0;
constexpr size_t kListCountOffset = 8;
constexpr size_t kListSize = 16;
constexpr size_t kParamValueOffset = 260;
constexpr size_t kParamRecordSize = kParamValueOffset + 8;

class ServedRecords {
 public:
  explicit ServedRecords(ServedConfig config);
  ServedRecords(const ServedRecords&) = delete;
  ServedRecords& operator=(const ServedRecords&) = delete;

  const ServedConfig& config() const { return config_; }
  const void* moduleRecord() const { return module_.data(); }
  const void* infoRecord() const { return info_.data(); }

 private:
  struct Param {
    std::array<unsigned char, kParamRecordSize> record{};
    std::string value;
    const char* valueVar = nullptr;
  };

  ServedConfig config_;
  std::array<unsigned char, kModuleRecordSize> module_{};
  std::array<unsigned char, kInfoRecordSize> info_{};
  std::array<unsigned char, kCollectionSize> collection_{};
  std::array<unsigned char, kListSize> list_{};
  std::vector<const void*> items_;
  std::deque<Param> params_;  // a deque keeps each Param where it was made
};

// The records for the configuration file as it is now; rebuilt only when the
// file's content changed since the last call. Thread-safe.
const ServedRecords& CurrentRecords();

}  // namespace modulelib
