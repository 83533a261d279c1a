/*
 * Binds the 7-Zip library's archive readers to the host layer: Library::Load loads the module once
 * per host path and keeps its CreateObject and VariantClear exports, and Archive::Open creates a
 * reader for the format's class id, opens the file through a buffered InStream and reads every
 * item's header properties into Item records. Archive::Extract then hands the reader an
 * ExtractCallback, which calls the caller's ItemSink for each item through GetStream,
 * OutStream::Write and SetOperationResult. Objects given to the library are reference counted by
 * Unknown and start with one reference owned by their creator. Any failure inside a callback is
 * kept as the first message and the library is told to abort, so Extract reports that text rather
 * than the bare result code.
 */
#include "platform/seven_zip.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/seven_zip_com.h"
#include "platform/seven_zip_host.h"

namespace platform::seven_zip {

using namespace com;

// Function pointers taken from the loaded module; Archive reads them through Library::exports()
// for every reader it creates and every property it frees.
struct Library::Exports {
  CreateObjectFn createObject = nullptr;
  VariantClearFn variantClear = nullptr;
};

namespace {

// Replaces only the first "%s" in format with arg; a format without one comes back unchanged.
std::string Printf(const char* format, std::string_view arg) {
  std::string text(format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

// The texts of the results the library returns, as Windows words them.
std::string ResultText(HRESULT hr) {
  struct Known {
    uint32_t code;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {0x80004001u, "Not implemented"},
      {0x80004002u, "No such interface supported"},
      {0x80004004u, "Operation aborted"},
      {0x80004005u, "Unspecified error"},
      {0x8007000Eu, "Not enough memory resources are available to complete this operation"},
      {0x80070057u, "The parameter is incorrect"},
      {0x80040111u, "ClassFactory cannot supply requested class"},
  };
  // A result missing from the table prints as hex, e.g. 0x80070005 gives "error 0x80070005"; a
  // null reader returned with kOk prints as "error 0x00000000".
  const auto code = static_cast<uint32_t>(hr);
  for (const auto& k : kKnown)
    if (k.code == code) return k.text;
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%08X", code);
  return text;
}

std::string OperationText(int32_t result) {
  // Indexed by the library's operation result, in the order of OperationResult, so 3 gives "CRC
  // failed"; ItemFaultText relies on ItemFault's values matching these positions.
  static constexpr const char* kTexts[] = {
      "OK",
      "Unsupported compression method",
      "Data error",
      "CRC failed",
      "Unavailable data",
      "Unexpected end of data",
      "There are some data after the end of the payload data",
      "Is not archive",
      "Headers Error",
      "Wrong password",
  };
  if (result >= 0 && result < static_cast<int32_t>(std::size(kTexts))) return kTexts[result];
  // Values outside the table, negative ones included, read as "Error " and the number, e.g. "Error
  // 12".
  return "Error " + std::to_string(result);
}

// The sink's calls run inside the library's frames, which no exception may
// cross: it becomes the message that ends the extraction.
template <typename Fn>
std::string Guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected error";
  }
}

// A name from the library as UTF-8. A name with escaped bytes (see
// host::LoadScope) was stored in a code page: zip tools on Windows write the
// machine's OEM code page, which for the suite is GBK.
std::string NameToUtf8(const wchar_t* text) {
  // Characters from U+EF80 to U+EFFF each carry one raw byte, c minus 0xEF00, so U+EF80 stands for
  // byte 0x80 and U+EFFF for 0xFF.
  constexpr uint32_t kEscapedBytes = 0xEF80, kEscapeBase = 0xEF00;
  std::string bytes;
  std::u16string run;  // the characters since the last escaped byte, as UTF-16
  bool escaped = false;
  for (const wchar_t* p = text; *p; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    if (c >= kEscapedBytes && c <= kEscapeBase + 0xFF) {
      // Flushes the characters gathered so far before the byte, which keeps plain characters and
      // raw bytes in their stored order.
      bytes += Utf16ToUtf8(run);
      run.clear();
      bytes += static_cast<char>(c - kEscapeBase);
      escaped = true;
    } else if (c > 0x10FFFF) {
      // Four-byte wchar_t values above U+10FFFF are no Unicode characters and become the
      // replacement character.
      run += u'\uFFFD';
    } else if (c > 0xFFFF) {
      // Splits a code point above U+FFFF into a surrogate pair, e.g. U+1F600 becomes D83D DE00.
      run += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      run += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      // Characters above U+FFFF come from the library as surrogate pairs,
      // which the conversion joins.
      run += static_cast<char16_t>(c);
    }
  }
  bytes += Utf16ToUtf8(run);
  // A name with no escaped bytes is already proper UTF-8 and skips the code page step.
  if (!escaped) return bytes;
  std::string text936;
  if (TryConvertCodePage(bytes, 936, 65001, text936)) return text936;
  // When the bytes are not valid in code page 936, the machine's ANSI code page is tried instead.
  return AnsiToUtf8(bytes);
}

FileTime FromFiletime(const FILETIME& ft) {
  // FILETIME counts 100 ns ticks since 1601 in two 32-bit halves; a value of kUnixEpoch plus
  // 10,000,000 ticks gives one second after the Unix epoch.
  const uint64_t ticks = (static_cast<uint64_t>(ft.high) << 32) | ft.low;
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
  const int64_t since = static_cast<int64_t>(ticks) - static_cast<int64_t>(kUnixEpoch);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(since) * 100));
}

// A PROPVARIANT that the library fills and its own VariantClear frees.
class Prop {
 public:
  // Starts as VT_EMPTY so the first clear in get() or the destructor has nothing to free.
  explicit Prop(VariantClearFn clear) : clear_(clear) { value_.vt = kVtEmpty; }
  ~Prop() { clear_(&value_); }
  Prop(const Prop&) = delete;
  Prop& operator=(const Prop&) = delete;
  // Clears the previous value before handing the slot back to the library, so one Prop can be
  // refilled item after item without leaking an earlier string.
  PROPVARIANT* get() {
    clear_(&value_);
    return &value_;
  }
  const PROPVARIANT& value() const { return value_; }

  bool IsTrue() const { return value_.vt == kVtBool && value_.boolVal != 0; }
  // Only 32- and 64-bit unsigned values count as numbers; any other type, empty included, gives
  // nullopt.
  std::optional<uint64_t> Number() const {
    if (value_.vt == kVtUi4) return value_.ulVal;
    if (value_.vt == kVtUi8) return value_.uhVal;
    return std::nullopt;
  }
  // A missing property, a null BSTR or a value of another type all read as the empty string.
  std::string Text() const { return value_.vt == kVtBstr && value_.bstrVal ? NameToUtf8(value_.bstrVal) : ""; }

 private:
  VariantClearFn clear_;
  PROPVARIANT value_{};
};

// Reference counting for the objects this side hands to the library.
template <typename Base>
class Unknown : public Base {
 public:
  // The count is atomic because the library may hold and release these objects from its own
  // threads.
  ULONG NV_COM AddRef() override { return ++refs_; }
  ULONG NV_COM Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Unknown() = default;
  // Answers for IUnknown and each of the given interface ids with this object.
  HRESULT Answer(const GUID& iid, void** out, std::initializer_list<std::pair<GUID, void*>> known) {
    *out = nullptr;
    // Entries of known are checked after IUnknown, so a later matching id replaces an earlier one.
    if (iid == kIidUnknown) *out = static_cast<IUnknown*>(this);
    for (const auto& [id, face] : known)
      if (iid == id) *out = face;
    if (!*out) return kNoInterface;
    // A successful answer hands out a new reference, which the caller must release.
    AddRef();
    return kOk;
  }

 private:
  // The creator owns the first reference: Ref adopts it without AddRef, and an object given to the
  // library through an out parameter passes that reference to the library.
  std::atomic<ULONG> refs_{1};
};

// Holds one reference.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over an existing reference and releases it when the holder goes away.
  explicit Ref(T* p) : p_(p) {}
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The archive file, read through the host layer.
class InStream final : public Unknown<IInStream>, public IStreamGetSize {
 public:
  // The size is read once at construction and is what GetSize and seeks from the end use.
  explicit InStream(File file) : file_(std::move(file)), size_(file_.Size()) {}

  HRESULT NV_COM QueryInterface(const GUID& iid, void** out) override {
    return Answer(iid, out,
                  {{kIidSequentialInStream, static_cast<IInStream*>(this)},
                   {kIidInStream, static_cast<IInStream*>(this)},
                   {kIidStreamGetSize, static_cast<IStreamGetSize*>(this)}});
  }
  ULONG NV_COM AddRef() override { return Unknown::AddRef(); }
  ULONG NV_COM Release() override { return Unknown::Release(); }

  HRESULT NV_COM Read(void* data, uint32_t size, uint32_t* processed) override {
    if (processed) *processed = 0;
    // Readers of many small entries ask for each header apart: reading
    // ahead in large blocks saves a system call for each.
    if (position_ < bufferStart_ || position_ >= bufferStart_ + static_cast<int64_t>(bufferSize_)) {
      // A read at least as large as the read-ahead block, with the position outside the buffer,
      // goes straight into the caller's memory.
      if (size >= kReadAhead) return ReadDirect(data, size, processed);
      const int64_t got = file_.ReadAt(position_, buffer_.data(), buffer_.size());
      if (got < 0) return kFail;
      bufferStart_ = position_;
      bufferSize_ = static_cast<size_t>(got);
      // At or past the end of the file the read succeeds with zero bytes processed, which readers
      // treat as end of stream.
      if (got == 0) return kOk;
    }
    const size_t offset = static_cast<size_t>(position_ - bufferStart_);
    // A read is cut at the end of the buffer rather than refilling it: with a 256 KiB buffer at
    // offset 0 and the position at 262100, a request for 100 bytes returns 44, and the next read
    // starts a new buffer at 262144.
    const size_t n = std::min<size_t>(size, bufferSize_ - offset);
    std::memcpy(data, buffer_.data() + offset, n);
    position_ += static_cast<int64_t>(n);
    if (processed) *processed = static_cast<uint32_t>(n);
    return kOk;
  }

  HRESULT NV_COM Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
    // Origins 0, 1 and 2 are from the start, the current position and the end; any other origin or
    // a position before the start fails, while one past the end is accepted.
    int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : origin == 2 ? size_ : -1;
    if (base < 0 || base + offset < 0) return static_cast<HRESULT>(0x80030019u);  // STG_E_SEEKERROR
    position_ = base + offset;
    if (newPosition) *newPosition = static_cast<uint64_t>(position_);
    return kOk;
  }

  HRESULT NV_COM GetSize(uint64_t* size) override {
    *size = static_cast<uint64_t>(size_);
    return kOk;
  }

 private:
  static constexpr size_t kReadAhead = 256 << 10;

  HRESULT ReadDirect(void* data, uint32_t size, uint32_t* processed) {
    const int64_t got = file_.ReadAt(position_, data, size);
    if (got < 0) return kFail;
    position_ += got;
    if (processed) *processed = static_cast<uint32_t>(got);
    return kOk;
  }

  File file_;
  int64_t size_;
  int64_t position_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kReadAhead);
  int64_t bufferStart_ = 0;
  size_t bufferSize_ = 0;
};

// Asked for a password, answers that there is none, and remembers the ask.
class NoPassword : public ICryptoGetTextPassword {
 public:
  // Lives inside its owner, so identity and reference counts are forwarded to the owner instead of
  // being counted here.
  explicit NoPassword(IUnknown& owner) : owner_(owner) {}
  HRESULT NV_COM QueryInterface(const GUID& iid, void** out) override { return owner_.QueryInterface(iid, out); }
  ULONG NV_COM AddRef() override { return owner_.AddRef(); }
  ULONG NV_COM Release() override { return owner_.Release(); }
  // Refusing with an abort stops the library's open or extraction; the flag lets the caller report
  // a missing password instead of a bare abort.
  HRESULT NV_COM CryptoGetTextPassword(BSTR*) override {
    asked = true;
    return kAbort;
  }
  bool asked = false;

 private:
  IUnknown& owner_;
};

// Progress during opening is ignored; it exists to offer the password interface, so an archive
// with encrypted headers is detected.
class OpenCallback final : public Unknown<IArchiveOpenCallback> {
 public:
  HRESULT NV_COM QueryInterface(const GUID& iid, void** out) override {
    return Answer(iid, out,
                  {{kIidArchiveOpenCallback, static_cast<IArchiveOpenCallback*>(this)},
                   {kIidCryptoGetTextPassword, static_cast<ICryptoGetTextPassword*>(&password)}});
  }
  HRESULT NV_COM SetTotal(const uint64_t*, const uint64_t*) override { return kOk; }
  HRESULT NV_COM SetCompleted(const uint64_t*, const uint64_t*) override { return kOk; }
  NoPassword password{*this};
};

// The data of one item, handed to the sink as the library writes it.
class OutStream final : public Unknown<ISequentialOutStream> {
 public:
  OutStream(ItemSink& sink, const Item& item, std::string& failure) : sink_(sink), item_(item), failure_(failure) {}
  HRESULT NV_COM QueryInterface(const GUID& iid, void** out) override {
    return Answer(iid, out, {{kIidSequentialOutStream, static_cast<ISequentialOutStream*>(this)}});
  }
  HRESULT NV_COM Write(const void* data, uint32_t size, uint32_t* processed) override {
    if (processed) *processed = 0;
    // A sink exception or error message ends the write with an abort; only the first failure of
    // the run is kept in the callback's shared text.
    std::string message = Guarded([&] { return sink_.Data(item_, data, size); });
    if (!message.empty()) {
      if (failure_.empty()) failure_ = std::move(message);
      return kAbort;
    }
    if (processed) *processed = size;
    return kOk;
  }

 private:
  ItemSink& sink_;
  const Item& item_;
  std::string& failure_;
};

class ExtractCallback final : public Unknown<IArchiveExtractCallback> {
 public:
  ExtractCallback(const std::vector<const Item*>& items, ItemSink& sink) : items_(items), sink_(sink) {}

  HRESULT NV_COM QueryInterface(const GUID& iid, void** out) override {
    return Answer(iid, out,
                  {{kIidProgress, static_cast<IArchiveExtractCallback*>(this)},
                   {kIidArchiveExtractCallback, static_cast<IArchiveExtractCallback*>(this)},
                   {kIidCryptoGetTextPassword, static_cast<ICryptoGetTextPassword*>(&password)}});
  }
  HRESULT NV_COM SetTotal(uint64_t) override { return kOk; }
  HRESULT NV_COM SetCompleted(const uint64_t*) override { return kOk; }

  // Called once per item before its data; current_ is reset first so SetOperationResult ignores
  // items that were only tested or skipped.
  HRESULT NV_COM GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) override {
    *out = nullptr;
    current_ = nullptr;
    if (askMode != kAskExtract) return kOk;
    // Indices left out of byIndex_, such as alternate streams or anything past the last listed
    // item, have null or no entries and stop the run.
    if (index >= items_.size() || !items_[index]) return Fail("item index out of range");
    current_ = items_[index];
    // An encrypted item fails before the sink's Begin, so no part of it reaches the sink.
    if (current_->encrypted) return Fail("entry [" + current_->path + "] is encrypted: no password is given");
    wantData_ = false;
    std::string message = Guarded([&] { return sink_.Begin(*current_, wantData_); });
    if (!message.empty()) return Fail(std::move(message));
    // When the sink declines the data, no stream is handed back, and End is not called for that
    // item.
    if (wantData_) {
      try {
        *out = new OutStream(sink_, *current_, failure);
      } catch (const std::bad_alloc&) {
        return Fail("out of memory");
      }
    }
    return kOk;
  }

  HRESULT NV_COM PrepareOperation(int32_t) override { return kOk; }

  // Reports how reading the item just handed out ended; the sink's End runs only after an OK
  // result on an item whose data was asked for.
  HRESULT NV_COM SetOperationResult(int32_t result) override {
    if (!current_) return kOk;
    const Item& item = *current_;
    current_ = nullptr;
    if (result != kResultOk) {
      // A data error on an encrypted item is reported as the missing password, since without one
      // its data cannot decode.
      if (result == kResultWrongPassword || (item.encrypted && result == kResultDataError))
        return Fail("entry [" + item.path + "] is encrypted: no password is given");
      // Other results read like the library's own texts, e.g. "CRC failed : dir/a.txt".
      return Fail(OperationText(result) + " : " + item.path);
    }
    if (!wantData_) return kOk;
    std::string message = Guarded([&] { return sink_.End(item); });
    return message.empty() ? kOk : Fail(std::move(message));
  }

  std::string failure;
  NoPassword password{*this};

 private:
  // Keeps only the first message, because aborting makes later callbacks report less specific
  // failures.
  HRESULT Fail(std::string message) {
    if (failure.empty()) failure = std::move(message);
    return kAbort;
  }

  const std::vector<const Item*>& items_;
  ItemSink& sink_;
  const Item* current_ = nullptr;
  bool wantData_ = false;
};

const GUID& ClassIdOf(Format format) {
  // Any format other than zip gets the 7z class id.
  static constexpr GUID kZip = FormatClassId(0x01), k7z = FormatClassId(0x07);
  return format == Format::kZip ? kZip : k7z;
}

const char* FormatName(Format format) {
  return format == Format::kZip ? "zip" : "7z";
}

}  // namespace

// Uses the same table as results from the library, so kCrcError and "a.txt" give "CRC failed :
// a.txt".
std::string ItemFaultText(ItemFault fault, std::string_view path) {
  return OperationText(static_cast<int32_t>(fault)) + " : " + std::string(path);
}

struct Archive::Handler {
  IInArchive* reader = nullptr;
  bool open = false;
  // Close is called only after a successful open, while Release runs for any reader that was
  // created.
  ~Handler() {
    if (open) reader->vtbl->Close(reader);
    if (reader) reader->vtbl->Release(reader);
  }
};

Library::Library() = default;
Library::~Library() = default;

std::shared_ptr<Library> Library::Load(std::string_view windowsPath, std::string& error) {
  std::unique_ptr<Module> module;
  {
    // The scope is held only around the module load.
    host::LoadScope scope;
    module = Module::Load(windowsPath);
  }
  if (!module) {
    error = Printf("Error loading library %s", windowsPath);
    return nullptr;
  }
  auto exports = std::make_unique<Exports>();
  exports->createObject = module->Get<CreateObjectFn>("CreateObject");
  exports->variantClear = host::VariantClear(*module);
  if (!exports->createObject || !exports->variantClear) {
    error = Printf("%s is not a 7z library", windowsPath);
    return nullptr;
  }
  if (!module->GetProcAddress("GetHandlerProperty")) {
    error = Printf("%s is not a Format library", windowsPath);
    return nullptr;
  }
  // The first load of a library stays for the life of the process: the
  // library keeps state of its own, and loading it for every package would
  // only repeat the work.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Module>> kept;
  {
    std::lock_guard lock(mutex);
    // Keyed by the module's host path; a second load of the same path leaves the first module in
    // place, and the new one is dropped when this function returns.
    auto& first = kept[module->hostPath()];
    if (!first) first = std::move(module);
  }
  std::shared_ptr<Library> library(new Library());
  library->exports_ = std::move(exports);
  return library;
}

Archive::Archive() = default;
Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::Open(std::shared_ptr<Library> library, Format format, std::string_view path,
                                       std::string& error) {
  std::unique_ptr<Archive> archive(new Archive());
  // The archive shares ownership of the library, so the exports its reader and properties use stay
  // loaded while it lives.
  archive->library_ = library;
  archive->handler_ = std::make_unique<Handler>();
  const Library::Exports& lib = library->exports();
  HRESULT hr = lib.createObject(&ClassIdOf(format), &kIidInArchive, reinterpret_cast<void**>(&archive->handler_->reader));
  if (hr != kOk || !archive->handler_->reader) {
    error = ResultText(hr);
    return nullptr;
  }
  // The archive is opened for reading while letting others read and write the file.
  std::optional<File> file = File::Open(path, FileAccess::kRead, kShareRead | kShareWrite, FileDisposition::kOpenExisting);
  if (!file) {
    error = "cannot open " + std::string(path) + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  Ref<InStream> stream(new InStream(std::move(*file)));
  Ref<OpenCallback> callback(new OpenCallback());
  // A zero start-check limit makes the reader look for the archive only at offset 0, not after
  // leading data.
  constexpr uint64_t kNoTail = 0;  // the archive starts at the file's first byte
  IInArchive* reader = archive->handler_->reader;
  hr = reader->vtbl->Open(reader, stream.get(), &kNoTail, callback.get());
  // Checked before the result, since the aborted password request would otherwise show only as
  // "Operation aborted".
  if (callback->password.asked) {
    error = "archive is encrypted: no password is given";
    return nullptr;
  }
  // kFalse is the reader's answer for a file that is not of its format.
  if (hr == kFalse) {
    error = std::string("Is not archive of type ") + FormatName(format);
    return nullptr;
  }
  if (hr != kOk) {
    error = ResultText(hr);
    return nullptr;
  }
  // Set only now so the Handler's destructor closes only a reader that opened.
  archive->handler_->open = true;
  // An archive the library could open only in part (cut short, damaged
  // headers) is refused as a whole: its listing would not be what unpacking
  // makes.
  Prop flags(lib.variantClear);
  // The lowest set bit that has a text is reported, e.g. bits 0x22 give "Headers Error"; bits
  // beyond the table are ignored.
  if (reader->vtbl->GetArchiveProperty(reader, kpidErrorFlags, flags.get()) == kOk) {
    const uint64_t bits = flags.Number().value_or(0);
    for (size_t bit = 0; bit < std::size(kErrorFlagTexts); ++bit)
      if (bits & (uint64_t{1} << bit)) {
        error = kErrorFlagTexts[bit];
        return nullptr;
      }
  }

  uint32_t count = 0;
  if ((hr = reader->vtbl->GetNumberOfItems(reader, &count)) != kOk) {
    error = ResultText(hr);
    return nullptr;
  }
  // Zip item offsets count from the archive's start, which a stub before it
  // moves.
  std::optional<uint64_t> zipBase;
  // The flags Prop is reused; get() clears the error flags before the offset is read into it.
  if (format == Format::kZip && reader->vtbl->GetArchiveProperty(reader, kpidOffset, flags.get()) == kOk)
    zipBase = flags.Number().value_or(0);
  Prop prop(lib.variantClear);
  archive->items_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Item item;
    item.index = i;
    auto get = [&](PropId id) -> const Prop& {
      // On a failed lookup the slot is cleared again, so the property reads as absent rather than
      // as a value left from the previous property.
      hr = reader->vtbl->GetProperty(reader, i, id, prop.get());
      if (hr != kOk) prop.get();
      return prop;
    };
    item.path = get(kpidPath).Text();
    item.isFolder = get(kpidIsDir).IsTrue();
    item.encrypted = get(kpidEncrypted).IsTrue();
    item.size = get(kpidSize).Number();
    if (auto attrib = get(kpidAttrib).Number()) {
      // The low 16 bits are Windows attributes; with the Unix extension bit set, the high 16 bits
      // are st_mode, e.g. 0x81ED8020 gives attributes 0x8020 and mode 0x81ED.
      item.attributes = static_cast<uint32_t>(*attrib) & 0xFFFF;
      if (*attrib & kAttributeUnixExtension) item.posixMode = static_cast<uint32_t>(*attrib >> 16);
    }
    // A separate POSIX attribute, when the archive gives one, replaces the mode taken from the
    // attributes.
    if (auto mode = get(kpidPosixAttrib).Number()) item.posixMode = static_cast<uint32_t>(*mode);
    if (get(kpidMTime).value().vt == kVtFiletime) item.written = FromFiletime(prop.value().filetime);
    item.linkTarget = get(kpidSymLink).Text();
    item.hardLinkTarget = get(kpidHardLink).Text();
    constexpr uint32_t kTypeMask = 0170000, kLinkType = 0120000;
    // A symbolic link is recognised by a named target or by the st_mode type bits, e.g. 0120777
    // masked with 0170000 gives 0120000; folders and hard links never count.
    item.isLink = !item.isFolder && item.hardLinkTarget.empty() &&
                  (!item.linkTarget.empty() || (item.posixMode && (*item.posixMode & kTypeMask) == kLinkType));
    // The zip-only fields are filled only when the archive offset was read, and each item offset
    // is shifted by it, e.g. a base of 4096 and an item offset of 100 give 4196.
    if (zipBase) {
      item.method = get(kpidMethod).Text();
      item.packSize = get(kpidPackSize).Number();
      if (auto crc = get(kpidCRC).Number()) item.crc = static_cast<uint32_t>(*crc);
      if (auto offset = get(kpidOffset).Number()) item.headerOffset = *zipBase + *offset;
    }
    // Alternate data streams of NTFS files have no place in a folder tree.
    if (get(kpidIsAltStream).IsTrue()) continue;
    archive->items_.push_back(std::move(item));
  }
  return archive;
}

bool Archive::Extract(ItemSink& sink, std::string& error) {
  // Items are asked for by index; alternate streams, left out of the list,
  // are not asked for.
  std::vector<uint32_t> indices;
  indices.reserve(items_.size());
  for (const Item& item : items_) indices.push_back(item.index);
  return Extract(indices, sink, error);
}

bool Archive::Extract(const std::vector<uint32_t>& indices, ItemSink& sink, std::string& error) {
  if (indices.empty()) return true;
  if (byIndex_.empty() && !items_.empty()) {
    // Items keep ascending indices, so the last one holds the largest; indices of skipped
    // alternate streams remain null.
    byIndex_.resize(items_.back().index + 1);
    for (const Item& item : items_) byIndex_[item.index] = &item;
  }
  // The callback refers to byIndex_, which the archive keeps for its whole life.
  Ref<ExtractCallback> callback(new ExtractCallback(byIndex_, sink));
  IInArchive* reader = handler_->reader;
  const HRESULT hr =
      reader->vtbl->Extract(reader, indices.data(), static_cast<uint32_t>(indices.size()), 0, callback.get());
  // A failure recorded by the callback or the sink takes precedence over the password flag and the
  // library's result code.
  if (!callback->failure.empty()) {
    error = callback->failure;
    return false;
  }
  if (callback->password.asked) {
    error = "archive is encrypted: no password is given";
    return false;
  }
  if (hr != kOk) {
    error = ResultText(hr);
    return false;
  }
  return true;
}

}  // namespace platform::seven_zip
