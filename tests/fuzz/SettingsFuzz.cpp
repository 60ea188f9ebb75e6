// Reads a settings or workspace file made of the input: every settings
// section, and the corpus-file list of a workspace. The reader takes whatever
// it can and answers false for a file it cannot read; it must never crash.
#include "FuzzSupport.h"
#include "platform/EError.h"
#include "platform/IniFile.h"
#include "settings/Config.h"
#include "settings/IniValues.h"
#include "settings/SettingsFile.h"

using namespace tessary;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteFile("fuzz.tws", data, size);
  LoadWorkspaceSettings(path);
  try {
    const platform::TIniFile ini(path);
    std::vector<std::u16string> files;
    ReadIniStrings(ini, u"Corpus files", u"File", files);
    ReadIniStrings(ini, u"Corpus files", u"File flags", files);
  } catch (const EError&) {
  }
  return 0;
}
