/*
 * Builds, for one ServedConfig, the byte images that the module library's callers read, and keeps
 * them alive. The constructor writes the code into the module record, makes one parameter record
 * per [Params] entry, and then links information record, collection, list, item array and
 * parameter records by writing raw pointers into the byte arrays. As these pointers refer to
 * members of the same object, the object cannot be copied and lives on the heap. CurrentRecords
 * rereads the INI file on every call and appends a new object only when the parsed configuration
 * differs from the last one.
 */
#include "standins/modulelib/module_records.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace modulelib {
namespace {

// Length byte plus at most 255 characters, as the module library's short strings.
void PutShortString(unsigned char* at, const std::string& text) {
  // Longer text is cut to 255 bytes because the length must fit one byte; unused bytes of the
  // field stay zero from the array's initialisation.
  size_t n = text.size() > 255 ? 255 : text.size();
  at[0] = static_cast<unsigned char>(n);
  std::memcpy(at + 1, text.data(), n);
}

template <typename T>
void PutValue(unsigned char* at, const T& value) {
  // memcpy stores the value at an unaligned offset byte by byte; the value's size (8 for a
  // pointer, 4 for an int32) must fit the room left in the array.
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

ServedRecords::ServedRecords(ServedConfig config) : config_(std::move(config)) {
  PutShortString(module_.data() + kModuleCodeOffset, config_.code);

  for (const auto& [name, value] : config_.params) {
    Param& p = params_.emplace_back();
    p.value = value;
    // valueVar points into p.value; it stays valid because the deque never moves a Param and the
    // value is not changed afterwards.
    p.valueVar = p.value.c_str();
    PutShortString(p.record.data(), name);
    // The record holds the address of valueVar, not of the string: the caller reads two levels of
    // indirection.
    const char* const* var = &p.valueVar;
    PutValue(p.record.data() + kParamValueOffset, var);
    items_.push_back(p.record.data());
  }

  // items_ is complete before its data() pointer is stored; pushing another item later could
  // reallocate it and leave the list pointing at freed memory.
  const void* const* array = items_.data();
  PutValue(list_.data() + kListItemsOffset, array);
  PutValue(list_.data() + kListCountOffset, static_cast<int32_t>(items_.size()));
  const void* list = list_.data();
  PutValue(collection_.data() + kCollectionListOffset, list);
  const void* collection = collection_.data();
  PutValue(info_.data() + kInfoParamsOffset, collection);
}

const ServedRecords& CurrentRecords() {
  static std::mutex lock;
  // Earlier records stay alive: a caller may still hold a pointer into them.
  static std::vector<std::unique_ptr<ServedRecords>> built;
  std::lock_guard<std::mutex> guard(lock);
  ServedConfig now = LoadServedConfig();
  // The whole configuration is compared, parameter order included, so any change of content builds
  // a new object and an unchanged file gets back the same one.
  if (built.empty() || !(built.back()->config() == now)) {
    built.push_back(std::make_unique<ServedRecords>(std::move(now)));
  }
  return *built.back();
}

}  // namespace modulelib
