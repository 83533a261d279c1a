// The install descriptor "install.xml" of a package: instructions attached to
// particular files and folders of the unpacked package (keep an existing file,
// register a library, copy to a second destination, keep on uninstall).
//
//   <INSTALL>                      (the root element, whatever its name)
//     <FILES><FILE replace="0" register="1" Dir="" Uninstall="" targetdir="">bin\x.dll</FILE></FILES>
//     <ROUTLINE><PATH dest="..."/></ROUTLINE>
//   </INSTALL>
//
// Element and attribute names are case-sensitive; an absent attribute reads
// as the empty text. The binding works on the parsed document, so it can be
// changed and written back unchanged elsewhere.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "install/services/interfaces.h"

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace install {

// A descriptor that cannot be read or parsed.
class EXMLDocError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class XmlDocument;  // owns the parsed document

class IXMLFILEType : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{EC01A038-DD88-42CE-82EF-A3685F2E7791}");
  virtual std::string Get_replace() const = 0;
  virtual std::string Get_register() const = 0;
  virtual std::string Get_Dir() const = 0;
  virtual std::string Get_Uninstall() const = 0;
  virtual std::string Get_targetdir() const = 0;
  virtual void Set_replace(std::string_view v) = 0;
  virtual void Set_register(std::string_view v) = 0;
  virtual void Set_Dir(std::string_view v) = 0;
  virtual void Set_Uninstall(std::string_view v) = 0;
  virtual void Set_targetdir(std::string_view v) = 0;
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view v) = 0;
};

class IXMLFILESType : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{B7746785-2BB1-4742-83D9-BF3C5BA2BA27}");
  virtual int Count() const = 0;
  virtual std::shared_ptr<IXMLFILEType> FILE(int index) const = 0;
  virtual std::shared_ptr<IXMLFILEType> Add() = 0;
  virtual std::shared_ptr<IXMLFILEType> Insert(int index) = 0;
};

class IXMLPATHType : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{DA208006-7366-45D0-B059-494FCAC1256D}");
  virtual std::string Get_dest() const = 0;
  virtual void Set_dest(std::string_view v) = 0;
};

class IXMLROUTLINEType : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{D3380811-F1FF-40D4-878E-7A4C15C8CA22}");
  virtual int Count() const = 0;
  virtual std::shared_ptr<IXMLPATHType> PATH(int index) const = 0;
  virtual std::shared_ptr<IXMLPATHType> Add() = 0;
  virtual std::shared_ptr<IXMLPATHType> Insert(int index) = 0;
};

class IXMLINSTALLType : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{73DD52AF-D6E1-4828-9C4B-FAADAC648B4E}");
  virtual std::shared_ptr<IXMLFILESType> FILES() const = 0;
  virtual std::shared_ptr<IXMLROUTLINEType> ROUTLINE() const = 0;
  // The document as text (UTF-8 unless it declares another encoding).
  virtual std::string XML() const = 0;
};

// Loads the file (a Windows path) and binds its root element as INSTALL,
// whatever its name. Throws EXMLDocError naming the file and the reason when
// it cannot be read or parsed. Outside documents are parsed without network
// access and without expanding external entities, in the encoding the suite
// wrote them in (a "gb2312" label reads as GBK, undeclared text that is not
// UTF-8 in the machine's ANSI code page).
std::shared_ptr<IXMLINSTALLType> LoadINSTALL(std::string_view fileName);
// The same from text, for tests and tools.
std::shared_ptr<IXMLINSTALLType> LoadINSTALLFromText(std::string_view xml, std::string_view nameForErrors);

// The index of the FILE whose text (leading backslashes dropped) appended to
// extractDir (ending with a backslash) equals entryPath ignoring case; the
// first in document order wins. -1 when none.
int FindFileEntry(const IXMLINSTALLType& descriptor, std::string_view extractDir, std::string_view entryPath);

}  // namespace install
