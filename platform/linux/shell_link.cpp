// Shortcut files in the Shell Link binary format: a fixed header, an optional
// item id list (skipped on reading, never written), the LinkInfo that locates
// the target by volume and local path, the counted strings, and extra data
// blocks ending with a terminal block. The strings are always written in
// UTF-16, and the target also in its UTF-16 form, so that Chinese names survive
// whatever the machine's code page is.
#include "platform/shell_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// 00021401-0000-0000-C000-000000000046 in its stored byte order.
constexpr std::array<uint8_t, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum LinkFlags : uint32_t {
  kHasLinkTargetIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};

enum LinkInfoFlags : uint32_t {
  kVolumeIdAndLocalBasePath = 0x1,
  kCommonNetworkRelativeLinkAndPathSuffix = 0x2,
};

constexpr uint32_t kLinkInfoHeaderSizeWithUnicode = 0x24;
constexpr uint32_t kLinkInfoHeaderSizeMin = 0x1C;
constexpr uint32_t kVolumeIdHeaderSize = 0x10;
constexpr uint32_t kEnvironmentBlockSignature = 0xA0000001;
constexpr uint32_t kEnvironmentBlockSize = 0x314;

// The shell keeps only three show states in a shortcut.
constexpr uint32_t kSwShowNormalLink = 1;
constexpr uint32_t kSwShowMaximizedLink = 3;
constexpr uint32_t kSwShowMinNoActiveLink = 7;

uint32_t StoredShowCommand(uint32_t show) {
  switch (show) {
    case kSwShowMaximizedLink:
      return kSwShowMaximizedLink;
    case 2:   // SW_SHOWMINIMIZED
    case 6:   // SW_MINIMIZE
    case kSwShowMinNoActiveLink:
    case 11:  // SW_FORCEMINIMIZE
      return kSwShowMinNoActiveLink;
    default:
      return kSwShowNormalLink;
  }
}

class ByteWriter {
 public:
  void U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void Bytes(std::string_view b) { out_ += b; }
  void Utf16(std::u16string_view s) {
    for (char16_t c : s) U16(static_cast<uint16_t>(c));
  }
  size_t size() const { return out_.size(); }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

// Reads little-endian values from a byte range; every read checks the bounds
// and a failed read leaves the reader failed.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}
  bool U16(uint16_t& v) {
    if (!Have(2)) return false;
    v = static_cast<uint16_t>(Byte(0) | (Byte(1) << 8));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Have(4)) return false;
    v = Byte(0) | (Byte(1) << 8) | (Byte(2) << 16) | (static_cast<uint32_t>(Byte(3)) << 24);
    pos_ += 4;
    return true;
  }
  bool Take(size_t n, std::string_view& out) {
    if (!Have(n)) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(size_t n) {
    std::string_view ignored;
    return Take(n, ignored);
  }
  size_t remaining() const { return data_.size() - pos_; }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  bool Have(size_t n) const { return n <= data_.size() - pos_; }
  uint32_t Byte(size_t i) const { return static_cast<uint8_t>(data_[pos_ + i]); }
  std::string_view data_;
  size_t pos_ = 0;
};

uint32_t ReadU32At(std::string_view block, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(block[offset + i]);
  return v;
}

std::u16string DecodeUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return out;
}

// A NUL-terminated string in the code page at offset inside block.
std::optional<std::string> CStringAt(std::string_view block, size_t offset) {
  if (offset >= block.size()) return std::nullopt;
  size_t end = block.find('\0', offset);
  if (end == std::string_view::npos) return std::nullopt;
  return AnsiToUtf8(block.substr(offset, end - offset));
}

// A NUL-terminated UTF-16 string at offset inside block.
std::optional<std::string> WideStringAt(std::string_view block, size_t offset) {
  if (offset >= block.size()) return std::nullopt;
  for (size_t i = offset; i + 1 < block.size(); i += 2) {
    if (block[i] == '\0' && block[i + 1] == '\0') return Utf16ToUtf8(DecodeUtf16(block.substr(offset, i - offset)));
  }
  return std::nullopt;
}

struct VolumeFacts {
  uint32_t driveType = static_cast<uint32_t>(DriveType::kFixed);
  uint32_t serial = 0;
  std::string label;
};

VolumeFacts VolumeOf(char letter) {
  VolumeFacts facts;
  try {
    DriveConfig cfg = Machine::Current().drive(letter);
    facts.driveType = static_cast<uint32_t>(cfg.type);
    facts.serial = cfg.serial.value_or(0);
    facts.label = cfg.volumeName.value_or("");
  } catch (const std::exception&) {
    // Without a usable machine the shortcut still locates its target by path.
  }
  return facts;
}

std::string EncodeLinkInfo(const std::string& target) {
  VolumeFacts volume = VolumeOf(DriveLetterOf(target));
  ByteWriter vol;
  std::string label = Utf8ToAnsi(volume.label);
  vol.U32(kVolumeIdHeaderSize + static_cast<uint32_t>(label.size()) + 1);
  vol.U32(volume.driveType);
  vol.U32(volume.serial);
  vol.U32(kVolumeIdHeaderSize);  // label offset
  vol.Bytes(label);
  vol.Bytes(std::string_view("\0", 1));

  std::string localAnsi = Utf8ToAnsi(target);
  std::u16string localWide = Utf8ToUtf16(target);

  const uint32_t volumeOffset = kLinkInfoHeaderSizeWithUnicode;
  const uint32_t localOffset = volumeOffset + static_cast<uint32_t>(vol.size());
  const uint32_t suffixOffset = localOffset + static_cast<uint32_t>(localAnsi.size()) + 1;
  const uint32_t localWideOffset = suffixOffset + 1;
  const uint32_t suffixWideOffset = localWideOffset + static_cast<uint32_t>(localWide.size() + 1) * 2;
  const uint32_t total = suffixWideOffset + 2;

  ByteWriter info;
  info.U32(total);
  info.U32(kLinkInfoHeaderSizeWithUnicode);
  info.U32(kVolumeIdAndLocalBasePath);
  info.U32(volumeOffset);
  info.U32(localOffset);
  info.U32(0);  // no network part
  info.U32(suffixOffset);
  info.U32(localWideOffset);
  info.U32(suffixWideOffset);
  info.Bytes(vol.str());
  info.Bytes(localAnsi);
  info.Bytes(std::string_view("\0", 1));
  info.Bytes(std::string_view("\0", 1));  // empty common path suffix
  info.Utf16(localWide);
  info.U16(0);
  info.U16(0);  // empty common path suffix, UTF-16
  return std::move(info.str());
}

// The target named by a LinkInfo structure, or nullopt when it is damaged.
std::optional<std::string> DecodeLinkInfo(std::string_view block) {
  if (block.size() < kLinkInfoHeaderSizeMin) return std::nullopt;
  const uint32_t headerSize = ReadU32At(block, 4);
  if (headerSize < kLinkInfoHeaderSizeMin || headerSize > block.size()) return std::nullopt;
  const uint32_t flags = ReadU32At(block, 8);
  const uint32_t volumeOffset = ReadU32At(block, 12);
  const uint32_t localOffset = ReadU32At(block, 16);
  const uint32_t networkOffset = ReadU32At(block, 20);
  const uint32_t suffixOffset = ReadU32At(block, 24);
  const bool hasWide = headerSize >= kLinkInfoHeaderSizeWithUnicode;
  const uint32_t localWideOffset = hasWide ? ReadU32At(block, 28) : 0;
  const uint32_t suffixWideOffset = hasWide ? ReadU32At(block, 32) : 0;

  auto suffix = [&]() -> std::optional<std::string> {
    if (hasWide && suffixWideOffset != 0) return WideStringAt(block, suffixWideOffset);
    return CStringAt(block, suffixOffset);
  };

  if (flags & kVolumeIdAndLocalBasePath) {
    if (volumeOffset > block.size() || block.size() - volumeOffset < kVolumeIdHeaderSize) return std::nullopt;
    const uint32_t volumeSize = ReadU32At(block, volumeOffset);
    if (volumeSize <= kVolumeIdHeaderSize || volumeSize > block.size() - volumeOffset) return std::nullopt;
    // The code-page path is always there; the UTF-16 one, when present, is
    // the exact text.
    auto local = CStringAt(block, localOffset);
    if (local && hasWide && localWideOffset != 0) local = WideStringAt(block, localWideOffset);
    auto tail = suffix();
    if (!local || !tail) return std::nullopt;
    return *local + *tail;
  }
  if (flags & kCommonNetworkRelativeLinkAndPathSuffix) {
    // CommonNetworkRelativeLink: size, flags, net name offset, device name
    // offset, provider type, then (for offsets past 0x14) the UTF-16 offsets.
    if (networkOffset > block.size() || block.size() - networkOffset < 0x14) return std::nullopt;
    std::string_view net = block.substr(networkOffset);
    const uint32_t netSize = ReadU32At(net, 0);
    if (netSize < 0x14 || netSize > net.size()) return std::nullopt;
    net = net.substr(0, netSize);
    const uint32_t nameOffset = ReadU32At(net, 8);
    std::optional<std::string> name;
    if (nameOffset > 0x14 && net.size() >= 0x18 && ReadU32At(net, 0x14) != 0) {
      name = WideStringAt(net, ReadU32At(net, 0x14));
    } else {
      name = CStringAt(net, nameOffset);
    }
    auto tail = suffix();
    if (!name || !tail) return std::nullopt;
    return tail->empty() ? *name : JoinPath(*name, *tail);
  }
  return std::nullopt;
}

bool IsDrivePath(std::string_view path) { return DriveLetterOf(path) != 0 && IsAbsoluteWindowsPath(path); }

struct CountedString {
  uint32_t flag;
  std::string ShellLink::*field;
};

// The counted strings in their stored order. The relative path is handled
// apart: it carries the target only when the target is not on a drive.
constexpr CountedString kStrings[] = {
    {kHasName, &ShellLink::description},
    {kHasRelativePath, nullptr},
    {kHasWorkingDir, &ShellLink::workingDir},
    {kHasArguments, &ShellLink::arguments},
    {kHasIconLocation, &ShellLink::iconLocation},
};

}  // namespace

std::string EncodeShellLink(const ShellLink& link) {
  const bool targetOnDrive = IsDrivePath(link.target);
  auto textOf = [&](const CountedString& s) -> const std::string& {
    return s.field ? link.*(s.field) : link.target;
  };
  auto stored = [&](const CountedString& s) {
    return s.field ? !(link.*(s.field)).empty() : (!targetOnDrive && !link.target.empty());
  };

  uint32_t flags = kIsUnicode;
  if (targetOnDrive) flags |= kHasLinkInfo;
  ByteWriter strings;
  for (const auto& s : kStrings) {
    if (!stored(s)) continue;
    std::u16string wide = Utf8ToUtf16(textOf(s));
    if (wide.size() > std::numeric_limits<uint16_t>::max()) {
      SetLastError(kErrorInvalidParameter);
      return {};
    }
    flags |= s.flag;
    strings.U16(static_cast<uint16_t>(wide.size()));
    strings.Utf16(wide);
  }

  ByteWriter out;
  out.U32(kHeaderSize);
  out.Bytes(std::string_view(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size()));
  out.U32(flags);
  out.U32(0);  // file attributes of the target: not recorded
  out.U64(0);  // creation, access and write times: not recorded
  out.U64(0);
  out.U64(0);
  out.U32(0);  // file size
  out.U32(static_cast<uint32_t>(link.iconIndex));
  out.U32(StoredShowCommand(link.showCommand));
  out.U16(0);  // hot key
  out.U16(0);  // reserved
  out.U32(0);
  out.U32(0);
  if (targetOnDrive) out.Bytes(EncodeLinkInfo(link.target));
  out.Bytes(strings.str());
  out.U32(0);  // terminal block
  SetLastError(kErrorSuccess);
  return std::move(out.str());
}

std::optional<ShellLink> DecodeShellLink(std::string_view bytes) {
  ByteReader in(bytes);
  uint32_t headerSize = 0;
  std::string_view clsid;
  if (!in.U32(headerSize) || headerSize != kHeaderSize) return std::nullopt;
  if (!in.Take(kLinkClsid.size(), clsid) || std::memcmp(clsid.data(), kLinkClsid.data(), kLinkClsid.size()) != 0) {
    return std::nullopt;
  }
  ShellLink link;
  uint32_t flags = 0, iconIndex = 0, show = 0;
  if (!in.U32(flags) || !in.Skip(4 + 24 + 4) || !in.U32(iconIndex) || !in.U32(show) || !in.Skip(2 + 2 + 4 + 4)) {
    return std::nullopt;
  }
  link.iconIndex = static_cast<int32_t>(iconIndex);
  link.showCommand = StoredShowCommand(show);

  if (flags & kHasLinkTargetIdList) {
    uint16_t idListSize = 0;
    if (!in.U16(idListSize) || !in.Skip(idListSize)) return std::nullopt;
  }
  std::optional<std::string> linkInfoTarget;
  if (flags & kHasLinkInfo) {
    uint32_t infoSize = 0;
    ByteReader peek(in.rest());
    if (!peek.U32(infoSize) || infoSize < kLinkInfoHeaderSizeMin) return std::nullopt;
    std::string_view block;
    if (!in.Take(infoSize, block)) return std::nullopt;
    linkInfoTarget = DecodeLinkInfo(block);
    if (!linkInfoTarget) return std::nullopt;
  }

  std::string relativePath;
  for (const auto& s : kStrings) {
    if (!(flags & s.flag)) continue;
    uint16_t count = 0;
    std::string_view raw;
    const size_t unit = (flags & kIsUnicode) ? 2 : 1;
    if (!in.U16(count) || !in.Take(count * unit, raw)) return std::nullopt;
    std::string text = unit == 2 ? Utf16ToUtf8(DecodeUtf16(raw)) : AnsiToUtf8(raw);
    if (s.field) {
      link.*(s.field) = std::move(text);
    } else {
      relativePath = std::move(text);
    }
  }

  // Extra data blocks up to the terminal block, which must be there: without
  // it the file was cut short.
  std::optional<std::string> environmentTarget;
  for (;;) {
    uint32_t blockSize = 0;
    if (!in.U32(blockSize)) return std::nullopt;
    if (blockSize < 4) break;
    std::string_view block;
    if (blockSize < 8 || !in.Take(blockSize - 4, block)) return std::nullopt;
    if (ReadU32At(block, 0) == kEnvironmentBlockSignature && blockSize == kEnvironmentBlockSize) {
      // Signature, 260 bytes of the target in the code page, then 520 bytes
      // of its UTF-16 form.
      environmentTarget = WideStringAt(block, 4 + 260);
    }
  }

  if (linkInfoTarget) {
    link.target = std::move(*linkInfoTarget);
  } else if (environmentTarget && !environmentTarget->empty()) {
    link.target = std::move(*environmentTarget);
  } else {
    link.target = std::move(relativePath);
  }
  return link;
}

bool WriteShellLink(std::string_view linkPath, const ShellLink& link) {
  auto host = ToHostPath(linkPath);
  if (!host) return false;
  std::string bytes = EncodeShellLink(link);
  if (bytes.empty()) return false;
  struct stat st {};
  const bool existed = ::stat(host->c_str(), &st) == 0;
  // A read-only shortcut stays as it is, also for a process that the host
  // would let write anyway.
  if (existed && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return FailWith(kErrorAccessDenied);
  }
  // Written as every file of the layer is: whole or not at all, and through
  // the fault hook that tests fill the disk with.
  return WriteStringToFile(linkPath, bytes);
}

std::optional<ShellLink> ReadShellLink(std::string_view linkPath) {
  // Shortcuts are small; anything far larger is not one.
  constexpr off_t kMaxLinkSize = 1 << 20;
  auto host = ToHostPath(linkPath);
  if (!host) return std::nullopt;
  int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    FailWith(err == ENOENT ? kErrorFileNotFound : ErrnoToWinError(err));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxLinkSize) {
    ::close(fd);
    FailWith(kErrorInvalidData);
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  auto link = DecodeShellLink(bytes);
  if (!link) {
    FailWith(kErrorInvalidData);
    return std::nullopt;
  }
  SetLastError(kErrorSuccess);
  return link;
}

}  // namespace platform
