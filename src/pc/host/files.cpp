#include "pc/host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "pc/host/writer.h"

namespace pc::host {

FileKind KindOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileKind::None;
  if (S_ISREG(st.st_mode)) return FileKind::File;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(d);
  return names;
}

std::string HomeFolder(const std::string& homeSetting) {
  if (!homeSetting.empty()) return homeSetting;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

namespace {
std::atomic<void (*)(const std::string&)> readingAnOutput{nullptr};
}

void OnReadingAnOutput(void (*handler)(const std::string& message)) { readingAnOutput.store(handler); }

std::FILE* OpenRegularFile(const std::string& path) {
  // Non-blocking open, then a check on the open file itself: a name that
  // turned into a FIFO or a directory since the search must not block or
  // read as an empty module.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::string clash;
  if (IsRunOutput(st.st_dev, st.st_ino, path, &clash)) {
    close(fd);
    if (auto handler = readingAnOutput.load()) handler(clash);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

}  // namespace pc::host
