// A package's setup file (ZelSetup.ini) through the parameter file and its
// setup information records, as the installer loads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/core/pack_meta.h"
#include "install/services/log.h"
#include "install/services/version_text.h"

namespace {
constexpr char kSetupFile[] = "C:\\Fuzz\\Package\\ZelSetup.ini";

// Every value the installer reads from the records.
std::string ReadAll(const install::TPackMeta& meta) {
  std::string all;
  for (const std::string& v :
       {meta.SytemInfo().SysCpid(), meta.SytemInfo().DisplayName(), meta.SetUpInfo().ImageExplain(),
        meta.SetUpInfo().MinVer(), meta.SetUpInfo().Open(), meta.SetUpInfo().SysCpType(),
        meta.SetUpInfo().Version(), meta.RegInfo().RegAppPathKey(), meta.RegInfo().RootRegPath(),
        meta.ExtraInfo().AppsCode(), meta.ExtraInfo().installType(), meta.ExtraInfo().ReNameDataBase(),
        meta.ExtraInfo().TempDataBase(), meta.ExtraInfo().ThirdPart(), meta.ExtraInfo().VerControlFile(),
        meta.ShortCut().NeedRemoveShortcut(), meta.ShortCut().RemoveShortcutName(),
        meta.ShortCut().RunShortcutDirName(), meta.ShortCut().ShortcutIcon(), meta.ShortCut().RunShortcutName(),
        meta.ShortCut().ShortcutRunFile(), meta.ShortCut().ShortcutRunParam()}) {
    all += v;
    all += '\n';
  }
  all += meta.SetUpInfo().DefSelected() ? '1' : '0';
  all += meta.SetUpInfo().MustSelected() ? '1' : '0';
  all += meta.SetUpInfo().CanUpdate() ? '1' : '0';
  return all;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  install::SetLogProgramPath(fuzz::kLogProgram);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteWindowsFile(kSetupFile, fuzz::AsText(data, size));
  std::string before;
  {
    install::TPackMeta meta;
    meta.SetFileName(kSetupFile);
    if (meta.Load() != 0) return 0;
    before = ReadAll(meta);
    // The versions go through the comparison form.
    install::NormalizeVersion(meta.SetUpInfo().Version());
    install::NormalizeVersion(meta.SetUpInfo().MinVer());
    // A record changed in memory is written back when the package lets go
    // of its setup file.
    meta.SetUpInfo().SetVersion("9.8.7.6");
  }
  install::TPackMeta reread;
  reread.SetFileName(kSetupFile);
  fuzz::Check(reread.Load() == 0, "the written-back setup file does not load");
  fuzz::Check(reread.SetUpInfo().Version() == "V9.8.7.6", "a written-back version is not read again",
              reread.SetUpInfo().Version());
  return 0;
}
