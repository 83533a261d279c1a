// The streams that the HTTP client's GET and POST operations read request
// bodies from and write answers into. A small seekable byte stream with a size,
// enough for what the updater asks of a stream: empty it, append, read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emergency {

class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Size in bytes; nothing when the stream cannot tell.
  virtual std::optional<int64_t> Size() const = 0;
  virtual bool SetSize(int64_t size) = 0;
  virtual bool Seek(int64_t position) = 0;
  // Bytes read (0 at the end), -1 on error.
  virtual int64_t Read(void* buffer, size_t size) = 0;
  virtual bool Write(const void* data, size_t size) = 0;
};

// A stream held in memory.
class TMemoryStream final : public IByteStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  std::optional<int64_t> Size() const override { return static_cast<int64_t>(bytes_.size()); }
  bool SetSize(int64_t size) override;
  bool Seek(int64_t position) override;
  int64_t Read(void* buffer, size_t size) override;
  bool Write(const void* data, size_t size) override;

  const std::string& Bytes() const { return bytes_; }
  int64_t Position() const { return position_; }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

}  // namespace emergency
