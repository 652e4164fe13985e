// ResolveName: DOS-style names onto Linux paths.
//
// The name is taken apart into components and rebuilt on top of the root or
// of the current directory. Each component the program gave is matched in
// the folder built so far; once a folder is missing nothing below it can be
// found, so the remaining components go in upper case without a look-up.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvel::platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// One step of the path being built: its name and whether it is known to
// exist (so that a look-up inside it can find anything).
struct Step {
  std::string name;
  bool exists;
};

std::string Join(const std::vector<Step>& steps, bool absolute) {
  std::string path;
  for (const Step& s : steps) {
    if (absolute || !path.empty()) path += '/';
    path += s.name;
  }
  if (path.empty()) return absolute ? "/" : ".";
  return path;
}

// The entry of `folder` that `component` names: the exact name when it
// exists, else the first entry in byte order equal to it but for case.
bool Lookup(const std::string& folder, std::string_view component,
            std::string* found) {
  const std::string exact(component);
  struct stat st;
  if (::fstatat(AT_FDCWD, (folder + '/' + exact).c_str(), &st,
                AT_SYMLINK_NOFOLLOW) == 0) {
    *found = exact;
    return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!EqualIgnoringCase(name, component)) continue;
    if (!any || name < std::string_view(*found)) {
      *found = std::string(name);
      any = true;
    }
  }
  ::closedir(dir);
  return any;
}

}  // namespace

std::string ResolveName(std::string_view dos_name) {
  std::string_view rest = dos_name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') ||
       (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  }

  std::vector<Step> steps;
  bool absolute = true;
  if (rest.empty() || !IsSeparator(rest[0])) {
    std::vector<char> cwd(256);
    const char* named;
    while ((named = ::getcwd(cwd.data(), cwd.size())) == nullptr &&
           errno == ERANGE) {
      cwd.resize(cwd.size() * 2);
    }
    if (named != nullptr && named[0] == '/') {
      std::string_view c(cwd.data());
      while (!c.empty()) {
        const size_t end = c.find('/');
        const std::string_view part = c.substr(0, end);
        if (!part.empty()) steps.push_back({std::string(part), true});
        if (end == std::string_view::npos) break;
        c.remove_prefix(end + 1);
      }
    } else {
      absolute = false;  // the current directory cannot be named
    }
  }

  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);

    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!steps.empty()) steps.pop_back();
      continue;
    }
    const bool folder_exists = steps.empty() || steps.back().exists;
    std::string found;
    if (folder_exists && Lookup(Join(steps, absolute), part, &found)) {
      steps.push_back({found, true});
    } else {
      steps.push_back({Upper(part), false});
    }
  }
  return Join(steps, absolute);
}

}  // namespace korvel::platform
