/*
 * TIniParam loads an INI file into per-section string tables and reads or writes single values.
 * TSubjectParam adds observers: Load gives each one its section's table, and Save writes back the
 * sections whose records changed. TPropBase records bind to one section's table and mark
 * themselves dirty when a value is written. Subject and record hold raw pointers to each other,
 * and Attach, Detach and both destructors clear the link whichever side is destroyed first.
 */
#include "install/services/param_file.h"

#include <algorithm>

#include <fmt/printf.h>

#include "install/services/ini_file.h"
#include "install/services/log.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace install {

namespace {
// Builds the write-failure message from the platform's last error. When the system has no text for
// the code, the number itself is used, so code 1234 gives "...:1234".
std::string WriteFailureText(const std::string& file) {
  uint32_t code = platform::GetLastError();
  std::string reason = GetLastErrorText(code);
  if (reason.empty()) reason = std::to_string(code);
  return fmt::sprintf("写入参数配置文件失败[%s]:%s", file, reason);
}
}  // namespace

SectionTable TIniParam::SectionOf(std::string_view section) const {
  // The exact lookup comes first. The linear scan runs only for case-insensitive files and returns
  // the first section that matches ignoring case.
  if (auto table = sections_.Find(section)) return table;
  if (sectionMatch_ == IniNameMatch::kIgnoreCase) {
    for (size_t i = 0; i < sections_.Count(); ++i) {
      auto entry = sections_.At(i);
      if (platform::SameText(entry.first, section)) return entry.second;
    }
  }
  return nullptr;
}

// Loading, writing and saving all refuse an unnamed or absent file and set the missing-file text.
bool TIniParam::FileUsable() const { return !fileName_.empty() && platform::FileExists(fileName_); }

int TIniParam::Load() {
  if (!FileUsable()) {
    errorText_ = fmt::sprintf(kParamFileMissingText, fileName_);
    return -1;
  }
  // The cache is cleared before parsing, so a file that then fails to load leaves no sections
  // cached.
  sections_.Clear();
  auto ini = IniFile::Load(fileName_, sectionMatch_);
  if (!ini) {
    errorText_ = fmt::sprintf(kParamFileMissingText, fileName_);
    return -1;
  }
  for (const auto& section : ini->Sections()) {
    // Every Load creates new table objects, so records keep the previous tables until the
    // subject's Load hands them the new ones.
    auto table = std::make_shared<TStringHashTable>(256);
    for (const auto& [key, value] : ini->Entries(section)) table->Put(key, value);
    sections_.Put(section, std::move(table));
  }
  return 0;
}

std::string TIniParam::ReadParam(std::string_view section, std::string_view key, std::string_view defaultValue) {
  std::string s = platform::Trim(section);
  std::string k = platform::Trim(key);
  // A blank section or key after trimming returns the default and records the bad-argument text. A
  // missing section or key returns the default without any text.
  if (s.empty() || k.empty()) {
    errorText_ = fmt::sprintf(kParamBadArgumentText, "ReadParam");
    return std::string(defaultValue);
  }
  if (auto table = SectionOf(s)) {
    if (auto value = table->Get(k)) return *value;
  }
  return std::string(defaultValue);
}

int TIniParam::WriteParam(std::string_view section, std::string_view key, bool reload, std::string_view value) {
  if (!FileUsable()) {
    errorText_ = fmt::sprintf(kParamFileMissingText, fileName_);
    return -1;
  }
  std::string s = platform::Trim(section);
  std::string k = platform::Trim(key);
  if (s.empty() || k.empty()) {
    errorText_ = fmt::sprintf(kParamBadArgumentText, "WriteParam");
    return -1;
  }
  // The file is read again before writing, so only this key changes and everything else on disk is
  // kept.
  auto ini = IniFile::Load(fileName_, sectionMatch_);
  if (!ini) {
    errorText_ = fmt::sprintf(kParamFileMissingText, fileName_);
    return -1;
  }
  ini->WriteString(section, key, value);
  if (!ini->Save(fileName_)) {
    errorText_ = WriteFailureText(fileName_);
    return -1;
  }
  // The cache is updated only after a successful save, and the section's table is created when it
  // was not cached. With reload set, Load then replaces the whole cache from the file.
  auto table = SectionOf(s);
  if (!table) {
    table = std::make_shared<TStringHashTable>(256);
    sections_.Put(s, table);
  }
  table->Put(k, value);
  if (reload) return Load();
  return 0;
}

TSubjectParam::~TSubjectParam() {
  // Dirty sections are written before the records' links to this subject are cleared. SaveOnce
  // does nothing when a derived destructor has already saved.
  SaveOnce();
  for (TObserver* observer : observers_) {
    if (auto* record = dynamic_cast<TProObServer*>(observer); record && record->subject_ == this)
      record->subject_ = nullptr;
  }
}

void TSubjectParam::SaveOnce() {
  if (savedOnDestroy_) return;
  savedOnDestroy_ = true;
  try {
    Save();
  } catch (...) {
    // Destruction never throws; the write-back is best effort.
  }
}

int TSubjectParam::Load() {
  // Observers receive tables only after the base Load succeeds; on failure they keep their current
  // tables.
  int result = TIniParam::Load();
  if (result != 0) return result;
  for (TObserver* observer : observers_) {
    auto* record = dynamic_cast<TProObServer*>(observer);
    // An observer that is not a TProObServer is given the table of the empty section name.
    std::string name = record ? record->SectionName() : std::string();
    auto table = SectionOf(name);
    // A section absent from the file gets an empty cached table, so the record's later writes land
    // in the cache, where Save looks them up.
    if (!table) {
      table = std::make_shared<TStringHashTable>(256);
      sections_.Put(name, table);
    }
    observer->Update(name, table);
  }
  return 0;
}

void TSubjectParam::Notify(std::string_view section) {
  // Unlike Load, Notify hands over null for a section that is not cached, and TPropBase turns that
  // into a table of its own.
  for (TObserver* observer : observers_) observer->Update(section, SectionOf(section));
}

void TSubjectParam::Save() {
  for (TObserver* observer : observers_) {
    auto* record = dynamic_cast<TProObServer*>(observer);
    // Only TProObServer records marked dirty are written, each with every key of its cached table.
    // Each record reloads and saves the file separately, so errorText_ keeps the last failure.
    if (!record || !record->Dirty()) continue;
    auto table = SectionOf(record->SectionName());
    if (!table) continue;
    if (!FileUsable()) {
      errorText_ = fmt::sprintf(kParamFileMissingText, fileName_);
      continue;
    }
    auto ini = IniFile::Load(fileName_, sectionMatch_);
    if (!ini) {
      errorText_ = fmt::sprintf(kParamFileMissingText, fileName_);
      continue;
    }
    for (const auto& [key, value] : table->Items()) ini->WriteString(record->SectionName(), key, value);
    if (!ini->Save(fileName_)) errorText_ = WriteFailureText(fileName_);
  }
}

void TSubjectParam::Attach(TObserver* observer) {
  if (!observer) return;
  // Attaching twice is ignored. The link is set only when the record has none, so a record
  // attached to two subjects stays linked to the first.
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) return;
  observers_.push_back(observer);
  if (auto* record = dynamic_cast<TProObServer*>(observer); record && !record->subject_) record->subject_ = this;
}

void TSubjectParam::Detach(TObserver* observer) {
  // Detaching an observer that is not attached does nothing, and a record linked to another
  // subject keeps that link.
  if (std::erase(observers_, observer) == 0) return;
  if (auto* record = dynamic_cast<TProObServer*>(observer); record && record->subject_ == this)
    record->subject_ = nullptr;
}

TProObServer::TProObServer(IParamSubject* subject, std::string_view sectionName)
    : sectionName_(sectionName), subject_(subject) {
  // Attach runs while the derived part is not yet built, but its dynamic_cast to TProObServer
  // still succeeds, which is enough to set the link.
  if (subject) subject->Attach(this);
}

TProObServer::~TProObServer() {
  if (subject_) subject_->Detach(this);
}

TPropBase::TPropBase(IParamSubject* subject, std::string_view sectionName) : TProObServer(subject, sectionName) {}

void TPropBase::Update(std::string_view section, SectionTable table) {
  // Tables for other sections are ignored, so a subject can hand every section to every record.
  if (platform::SameText(section, sectionName_)) SetTable(std::move(table));
}

void TPropBase::SetTable(SectionTable table) {
  // A null table is replaced by a private empty one, and ownsTable_ tells callers that it is not
  // the subject's cached table.
  if (!table) {
    table_ = std::make_shared<TStringHashTable>(256);
    ownsTable_ = true;
  } else {
    table_ = std::move(table);
    ownsTable_ = false;
  }
}

std::string TPropBase::GetValue(std::string_view key) const { return table_ ? table_->ValueOf(key) : std::string(); }

void TPropBase::SetValue(std::string_view key, std::string_view value) {
  // Writing before any table is bound creates a private table first. The dirty flag set here is
  // what Save checks before writing the section back.
  if (!table_) SetTable(nullptr);
  table_->Put(key, value);
  dirty_ = true;
}

}  // namespace install
