// Parameter files: an INI file cached by section and handed to observer
// records, one record per section (Syscfg.ini, the packages' ZelSetup.ini).
//
// Calling order: create, SetFileName, Load, reads (through the observers or
// ReadParam), optional writes, destruction, which runs Save: the sections whose
// observers changed a value are written back with all their keys.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/services/hash_table.h"
#include "install/services/ini_file.h"
#include "install/services/interfaces.h"
#include "install/services/string_hash_table.h"

namespace install {

using SectionTable = std::shared_ptr<TStringHashTable>;

inline constexpr char kParamFileMissingText[] = "参数配置文件为空或文件不存在[%s]";
inline constexpr char kParamBadArgumentText[] = "方法[%s]参数传入错误！";

class TObserver;

class IParamFile : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{EF6E45D7-9435-4FC6-AB47-F55FC9AB7B54}");
  virtual void SetFileName(std::string_view path) = 0;
  virtual int Load() = 0;
};

class IParamSubject : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{43787D0C-C387-49CA-BC92-6133ED152B1E}");
  virtual void Notify(std::string_view section) = 0;
  virtual void Attach(TObserver* observer) = 0;
  virtual void Detach(TObserver* observer) = 0;
};

class TBaseParam : public virtual IInterface {
 public:
  ~TBaseParam() override = default;
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<>(iid); }

  // 0 on success, -1 with ErrorText set.
  virtual int Load() = 0;
  virtual std::string ReadParam(std::string_view section, std::string_view key,
                                std::string_view defaultValue) = 0;
  virtual int WriteParam(std::string_view section, std::string_view key, bool reload,
                         std::string_view value) = 0;
  virtual void Notify(std::string_view section) {}
  virtual void Save() {}

  const std::string& ErrorText() const { return errorText_; }

 protected:
  std::string errorText_;
};

class TIniParam : public TBaseParam {
 public:
  TIniParam() = default;
  ~TIniParam() override = default;

  void SetFileName(std::string_view path) { fileName_ = path; }
  const std::string& FileName() const { return fileName_; }

  int Load() override;
  std::string ReadParam(std::string_view section, std::string_view key,
                        std::string_view defaultValue) override;
  int WriteParam(std::string_view section, std::string_view key, bool reload,
                 std::string_view value) override;

  // Section names match exactly unless the file's owner says otherwise (the
  // packages' setup files find their sections ignoring case); key names always
  // match exactly.
  void SetSectionMatch(IniNameMatch match) { sectionMatch_ = match; }
  IniNameMatch SectionMatch() const { return sectionMatch_; }

  // The cached table of a section, or null.
  SectionTable SectionOf(std::string_view section) const;
  const THashTable<TStringHashTable>& Sections() const { return sections_; }

 protected:
  bool FileUsable() const;
  std::string fileName_;
  THashTable<TStringHashTable> sections_;
  IniNameMatch sectionMatch_ = IniNameMatch::kExact;
};

// The subject: Load hands each observer its section's table, Save writes back
// the sections of the observers marked Dirty. Observers are not owned (as in
// every subject of the installer); a class that keeps its observers as members
// calls SaveOnce() in its own destructor, while they still exist.
class TSubjectParam : public TIniParam, public IParamFile, public IParamSubject {
 public:
  TSubjectParam() = default;
  ~TSubjectParam() override;

  bool Implements(const Guid& iid) const override {
    return ImplementsAnyOf<IParamFile, IParamSubject>(iid);
  }

  void SetFileName(std::string_view path) override { TIniParam::SetFileName(path); }
  int Load() override;
  void Notify(std::string_view section) override;
  void Save() override;
  void Attach(TObserver* observer) override;
  void Detach(TObserver* observer) override;

  const std::vector<TObserver*>& Observers() const { return observers_; }

 protected:
  // Runs Save once for the destruction of the subject.
  void SaveOnce();

 private:
  std::vector<TObserver*> observers_;
  bool savedOnDestroy_ = false;
};

class TObserver {
 public:
  virtual ~TObserver() = default;
  // The subject hands over the table of a section (null when not cached).
  virtual void Update(std::string_view section, SectionTable table) = 0;
};

// Whichever of subject and observer goes first, the other forgets it: the
// observer detaches itself when it is destroyed, and a subject that is
// destroyed first clears the observers' link to it.
class TProObServer : public TObserver {
 public:
  // Attaches itself to the subject (when given).
  TProObServer(IParamSubject* subject, std::string_view sectionName);
  ~TProObServer() override;
  TProObServer(const TProObServer&) = delete;
  TProObServer& operator=(const TProObServer&) = delete;
  const std::string& SectionName() const { return sectionName_; }
  bool Dirty() const { return dirty_; }

 protected:
  std::string sectionName_;
  bool dirty_ = false;

 private:
  friend class TSubjectParam;
  IParamSubject* subject_ = nullptr;
};

// A record bound to one section: getters and setters over the section's table.
class TPropBase : public TProObServer {
 public:
  TPropBase(IParamSubject* subject, std::string_view sectionName);

  // Binds the table when section is this record's section (ignoring case).
  void Update(std::string_view section, SectionTable table) override;
  // No table: the record makes an empty table of its own.
  virtual void SetTable(SectionTable table);
  const SectionTable& Table() const { return table_; }
  bool OwnsTable() const { return ownsTable_; }

 protected:
  std::string GetValue(std::string_view key) const;
  void SetValue(std::string_view key, std::string_view value);
  static std::string BoolToStr(bool value) { return value ? "1" : "0"; }

 private:
  SectionTable table_;
  bool ownsTable_ = false;
};

}  // namespace install
