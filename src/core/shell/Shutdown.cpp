/*
 * Looks after the program folder: clears generated pages out of temp, brings the launcher up to
 * date from a copy under data, and creates the working folders. The functions share no state, but
 * each appends names directly to appFolder, which must therefore end with a slash.
 */
#include "shell/Shutdown.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Md5.h"

namespace domivex {

void RemoveTempPages(const std::string& appFolder) {
  const std::string folder = appFolder + "temp/";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test comes first because size() - 5 would wrap around for shorter names. The
    // match is case-sensitive, so "a.HTML" stays.
    if (name == "." || name == ".." || name.size() < 5 || name.compare(name.size() - 5, 5, ".html") != 0) continue;
    const std::string path = folder + name;
    struct stat st {};
    // lstat: a link is removed itself, never followed into another folder.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ::unlink(path.c_str());
  }
  ::closedir(dir);
}

bool RefreshLauncher(const std::string& appFolder) {
  const std::string update = appFolder + "data/qd";
  const std::string launcher = appFolder + "qd";
  if (!FileExists(update)) return false;
  std::string updateDigest;
  std::string launcherDigest;
  DigestFile(update, updateDigest);
  DigestFile(launcher, launcherDigest);
  // Equal digests mean equal content, so the launcher is not rewritten needlessly. False therefore
  // covers no update, nothing new and a failed copy alike.
  if (updateDigest == launcherDigest) return false;
  return CopyFileReplace(update, launcher, true) == 0;
}

void CreateProgramFolders(const std::string& appFolder) {
  for (const char* sub : {"data/task/", "temp/", "imgsave/", "inisave/"}) CreateFolderPath(appFolder + sub);
}

}  // namespace domivex
