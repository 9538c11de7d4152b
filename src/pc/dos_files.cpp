// The stand-in DOS file services on a host file system: DOS names are
// case-insensitive, host names are not, so every component of a path is
// looked up among the real directory entries.
//
// Choices for the host:
// - Wildcards count only in the last component, as on DOS; a directory
//   component is a literal name, matched without regard to case.
// - Where several entries differ only in case, the one spelt exactly as asked
//   wins; otherwise the first in name order.
// - A path that exists exactly as spelt is taken with one stat, before any
//   folder is listed: listing and sorting a folder of 20,000 files costs
//   milliseconds. The walk component by component is its plain twin, and
//   gives the same answer for such a path (SearchExactPathFirst).
// - The host has no drive letters: "C:" is an ordinary directory name, and
//   SplitPath always gives an empty drive.
// - Matches are returned sorted by name (letters without regard to case,
//   then byte order), so that a run is the same every time.
// - Only regular files are found or opened: no directories, no device or
//   FIFO that could block a read.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "pc/host/files.h"
#include "pc/private/dos.h"
#include "pc/private/settings.h"

namespace pc {

struct FindState {
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

std::atomic<OpenObserver> openObserver{nullptr};
std::atomic<bool> exactPathFirst{true};
std::atomic<OpenOverride> openOverride{nullptr};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool NameOrder(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool GlobMatch(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == '?' || Lower(p[pi]) == Lower(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

using Kind = host::FileKind;
using host::KindOf;

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names = host::FolderEntries(dir);
  std::sort(names.begin(), names.end(), NameOrder);
  return names;
}

// The entry of dir spelt like `name` without regard to case and of the wanted
// kind: the exact spelling first, else the first in name order. Empty if none.
std::string FindEntry(const std::string& dir, const std::string& name, Kind want) {
  if (KindOf(Join(dir, name)) == want) return name;
  for (const std::string& entry : Entries(dir))
    if (SameIgnoringCase(entry, name) && KindOf(Join(dir, entry)) == want) return entry;
  return {};
}

struct Split {
  std::string start;                    // "/" for an absolute path, else ""
  std::vector<std::string> components;  // empty components dropped
};
Split SplitComponents(const std::string& path) {
  Split s;
  if (!path.empty() && IsSeparator(path[0])) s.start.push_back('/');
  std::string current;
  for (char c : path) {
    if (IsSeparator(c)) {
      if (!current.empty()) s.components.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) s.components.push_back(std::move(current));
  return s;
}

// The fast path's test: a path the host can stat as it stands ("\\" is a
// separator here, not to the host) and that names a regular file so.
bool ExactFile(const std::string& path) {
  return exactPathFirst.load(std::memory_order_relaxed) && path.find('\\') == std::string::npos &&
         KindOf(path) == Kind::File;
}

// Resolves all but the last component as directories. False if one is missing.
bool ResolveDirectories(const Split& s, std::string& dir) {
  dir = s.start;
  for (size_t i = 0; i + 1 < s.components.size(); ++i) {
    const std::string& c = s.components[i];
    if (c == "." || c == "..") {
      dir = Join(dir, c);
      continue;
    }
    std::string entry = FindEntry(dir, c, Kind::Directory);
    if (entry.empty()) return false;
    dir = Join(dir, entry);
  }
  return true;
}

bool Hidden(const std::string& name) { return name.empty() || name[0] == '.'; }

}  // namespace

void ObserveOpens(OpenObserver observer) { openObserver.store(observer); }
void SearchExactPathFirst(bool on) { exactPathFirst.store(on); }
void OverrideOpens(OpenOverride handler) { openOverride.store(handler); }

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  const bool nameHasDot = name.find('.') != std::string_view::npos;
  if (nameHasDot) return false;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  if (!pattern.empty() && pattern.back() == '.') return GlobMatch(pattern.substr(0, pattern.size() - 1), name);
  return false;
}

std::string ExpandHome(std::string_view path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && !IsSeparator(path[1]))) return std::string(path);
  const std::string home = host::HomeFolder(Settings().home);
  if (home.empty()) return std::string(path);
  return home + std::string(path.substr(1));
}

// Searches that found nothing, and whether any found something, for the note
// at the end of a run that played nothing.
std::mutex searchLock;
std::vector<std::string> unmatched;
bool anyMatched = false;

void NoteSearch(std::string_view pattern, bool found) {
  std::lock_guard lock(searchLock);
  if (found)
    anyMatched = true;
  else if (unmatched.size() < 64)
    unmatched.emplace_back(pattern);
}

bool FindFirst(std::string_view pattern, uint8_t /*attributes: only 0 is used*/, FindData& data) {
  auto state = std::make_shared<FindState>();
  const std::string expanded = ExpandHome(pattern);
  const Split s = SplitComponents(expanded);
  std::string dir;
  if (s.components.empty()) {
    // Nothing to find.
  } else if (const std::string& last = s.components.back();
             !HasWildcard(last) && !Hidden(last) && ExactFile(expanded)) {
    state->names.push_back(last);  // spelt as on disk: no folder listed
  } else if (ResolveDirectories(s, dir)) {
    if (HasWildcard(last)) {
      for (const std::string& entry : Entries(dir))
        if (!Hidden(entry) && MatchWildcard(last, entry) && KindOf(Join(dir, entry)) == Kind::File)
          state->names.push_back(entry);
    } else if (!Hidden(last)) {
      std::string entry = FindEntry(dir, last, Kind::File);
      // "SONG." names the file SONG without extension, as on DOS.
      if (entry.empty() && last.back() == '.') entry = FindEntry(dir, last.substr(0, last.size() - 1), Kind::File);
      if (!entry.empty() && !Hidden(entry)) state->names.push_back(entry);
    }
  }
  data.state = state;
  NoteSearch(pattern, !state->names.empty());
  return FindNext(data);
}

bool FindNext(FindData& data) {
  if (!data.state || data.state->next >= data.state->names.size()) {
    data.name.clear();
    return false;
  }
  data.name = data.state->names[data.state->next++];
  return true;
}

std::string TrueName(std::string_view path) {
  const std::string expanded = ExpandHome(path);
  const Split s = SplitComponents(expanded);
  std::string dir = s.start;
  for (size_t i = 0; i < s.components.size(); ++i) {
    const std::string& c = s.components[i];
    const bool last = i + 1 == s.components.size();
    std::string entry;
    if (c != "." && c != "..") {
      entry = FindEntry(dir, c, last ? Kind::File : Kind::Directory);
      if (entry.empty() && last) entry = FindEntry(dir, c, Kind::Directory);
    }
    if (entry.empty()) {
      // Not on disk from here on: the rest as it was written.
      std::string rest;
      for (size_t j = i; j < s.components.size(); ++j) rest = Join(rest, s.components[j]);
      return Join(dir, rest);
    }
    dir = Join(dir, entry);
  }
  return dir.empty() ? expanded : dir;
}

std::vector<std::string> UnmatchedSearches() {
  std::lock_guard lock(searchLock);
  return anyMatched ? std::vector<std::string>{} : unmatched;
}

void ForgetSearches() {
  std::lock_guard lock(searchLock);
  unmatched.clear();
  anyMatched = false;
}

const char* ModuleExtensionFor(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  bool lower = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') return ".MOD";
    if (c >= 'a' && c <= 'z') lower = true;
  }
  return lower ? ".mod" : ".MOD";
}

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  parts.dir = std::string(path.substr(0, nameStart));
  const std::string_view rest = path.substr(nameStart);
  const size_t dot = rest.find_last_of('.');
  parts.name = std::string(rest.substr(0, dot));
  if (dot != std::string_view::npos) parts.ext = std::string(rest.substr(dot));
  return parts;
}

std::FILE* OpenFileRead(std::string_view path) {
  if (OpenOverride handler = openOverride.load()) return handler(path);
  const std::string expanded = ExpandHome(path);
  std::string host;
  if (KindOf(expanded) == Kind::File) {
    host = expanded;  // spelt exactly as on disk (also names holding a "\")
  } else {
    const Split s = SplitComponents(expanded);
    std::string dir;
    if (s.components.empty() || !ResolveDirectories(s, dir)) return nullptr;
    const std::string entry = FindEntry(dir, s.components.back(), Kind::File);
    if (entry.empty()) return nullptr;
    host = Join(dir, entry);
  }
  std::FILE* f = host::OpenRegularFile(host);
  if (!f) return nullptr;
  if (OpenObserver observer = openObserver.load()) observer(host);
  return f;
}

}  // namespace pc
