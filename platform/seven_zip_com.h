// The part of the 7-Zip library's published interface that reading archives
// needs, as both of its builds lay it out: COM-style interfaces whose vtables
// start with QueryInterface, AddRef and Release and carry no virtual
// destructor (7-Zip 23 and later), 32-bit HRESULT and ULONG. The Linux build
// has wchar_t of four bytes in BSTR and frees a PROPVARIANT with its own
// VariantClear; the Windows build has UTF-16 BSTRs freed by the system, and
// on 32-bit Windows every call is stdcall (NV_COM). Only seven_zip.cpp
// includes this.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define NV_COM __stdcall
#else
#define NV_COM
#endif

namespace platform::seven_zip::com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

constexpr HRESULT kOk = 0;
constexpr HRESULT kFalse = 1;
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kAbort = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const GUID&) const = default;
};

// 7-Zip's interface ids: {23170F69-40C1-278A-0000-00gg00ss0000}, group and
// sub-id per interface.
constexpr GUID SevenZipIid(uint8_t group, uint8_t sub) {
  return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}
// Format handler class ids: {23170F69-40C1-278A-1000-000110xx0000}.
constexpr GUID FormatClassId(uint8_t id) {
  return {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, id, 0x00, 0x00}};
}

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidSequentialInStream = SevenZipIid(3, 0x01);
constexpr GUID kIidSequentialOutStream = SevenZipIid(3, 0x02);
constexpr GUID kIidInStream = SevenZipIid(3, 0x03);
constexpr GUID kIidStreamGetSize = SevenZipIid(3, 0x06);
constexpr GUID kIidProgress = SevenZipIid(0, 0x05);
constexpr GUID kIidCryptoGetTextPassword = SevenZipIid(5, 0x10);
constexpr GUID kIidArchiveOpenCallback = SevenZipIid(6, 0x10);
constexpr GUID kIidArchiveExtractCallback = SevenZipIid(6, 0x20);
constexpr GUID kIidInArchive = SevenZipIid(6, 0x60);

struct FILETIME {
  uint32_t low;
  uint32_t high;
};

struct PROPVARIANT {
  VARTYPE vt;
  uint16_t reserved1, reserved2, reserved3;
  union {
    int32_t lVal;
    uint32_t ulVal;
    int64_t hVal;
    uint64_t uhVal;
    int16_t boolVal;  // VARIANT_BOOL: -1 true
    FILETIME filetime;
    BSTR bstrVal;
  };
};

enum VarType : VARTYPE {
  kVtEmpty = 0,
  kVtBstr = 8,
  kVtBool = 11,
  kVtUi4 = 19,
  kVtUi8 = 21,
  kVtFiletime = 64,
};

// Item properties (PropID.h of the interface).
enum PropId : PROPID {
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidCRC = 19,
  kpidMethod = 22,
  kpidOffset = 36,  // of a zip item: its local header, from the archive's start
  kpidPosixAttrib = 53,
  kpidSymLink = 54,
  kpidIsAltStream = 63,
  kpidErrorFlags = 71,  // of the archive: what opening found wrong (bits below)
  kpidHardLink = 90,
};

// The bits of kpidErrorFlags, in order: 1 << 0 is "not an archive".
constexpr const char* kErrorFlagTexts[] = {
    "Is not archive",
    "Headers Error",
    "Headers Error in encrypted archive",
    "Unavailable start of archive",
    "Unconfirmed start of archive",
    "Unexpected end of archive",
    "There are data after the end of archive",
    "Unsupported method",
    "Unsupported feature",
    "Data Error",
    "CRC Error",
};

// The high half of a Windows attribute value holds st_mode when this bit is set.
constexpr uint32_t kAttributeUnixExtension = 0x8000;

enum AskMode : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

enum OperationResult : int32_t {
  kResultOk = 0,
  kResultUnsupportedMethod,
  kResultDataError,
  kResultCrcError,
  kResultUnavailable,
  kResultUnexpectedEnd,
  kResultDataAfterEnd,
  kResultIsNotArc,
  kResultHeadersError,
  kResultWrongPassword,
};

struct IUnknown {
  virtual HRESULT NV_COM QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG NV_COM AddRef() = 0;
  virtual ULONG NV_COM Release() = 0;
};

struct ISequentialInStream : IUnknown {
  virtual HRESULT NV_COM Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

struct IInStream : ISequentialInStream {
  virtual HRESULT NV_COM Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
};

struct IStreamGetSize : IUnknown {
  virtual HRESULT NV_COM GetSize(uint64_t* size) = 0;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT NV_COM Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

struct IProgress : IUnknown {
  virtual HRESULT NV_COM SetTotal(uint64_t total) = 0;
  virtual HRESULT NV_COM SetCompleted(const uint64_t* completed) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
  virtual HRESULT NV_COM CryptoGetTextPassword(BSTR* password) = 0;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT NV_COM SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT NV_COM SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

struct IArchiveExtractCallback : IProgress {
  virtual HRESULT NV_COM GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) = 0;
  virtual HRESULT NV_COM PrepareOperation(int32_t askMode) = 0;
  virtual HRESULT NV_COM SetOperationResult(int32_t result) = 0;
};

// The library's archive reader, the one object of the library that this side
// calls. It is declared in the interface's C form, a table of functions that
// take the object first, which is how the C++ vtable of the Linux build is
// laid out: calls into an object of the library's own classes are then no
// virtual calls on a type of ours.
struct IInArchive;
struct IInArchiveVtbl {
  HRESULT(NV_COM* QueryInterface)(IInArchive* self, const GUID* iid, void** out);
  ULONG(NV_COM* AddRef)(IInArchive* self);
  ULONG(NV_COM* Release)(IInArchive* self);
  HRESULT(NV_COM* Open)(IInArchive* self, IInStream* stream, const uint64_t* maxCheckStart,
                  IArchiveOpenCallback* callback);
  HRESULT(NV_COM* Close)(IInArchive* self);
  HRESULT(NV_COM* GetNumberOfItems)(IInArchive* self, uint32_t* count);
  HRESULT(NV_COM* GetProperty)(IInArchive* self, uint32_t index, PROPID prop, PROPVARIANT* value);
  HRESULT(NV_COM* Extract)(IInArchive* self, const uint32_t* indices, uint32_t count, int32_t testMode,
                     IArchiveExtractCallback* callback);
  HRESULT(NV_COM* GetArchiveProperty)(IInArchive* self, PROPID prop, PROPVARIANT* value);
  // The rest of the table (property info) is not used.
};
struct IInArchive {
  const IInArchiveVtbl* vtbl;
};

// The library's exports.
using CreateObjectFn = HRESULT(NV_COM*)(const GUID* classId, const GUID* iid, void** out);
using GetHandlerPropertyFn = HRESULT(NV_COM*)(PROPID prop, PROPVARIANT* value);
using VariantClearFn = HRESULT(NV_COM*)(PROPVARIANT* value);

}  // namespace platform::seven_zip::com
