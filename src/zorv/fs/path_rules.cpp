/*
 * Derives a path's parent and file name purely from its text. Both path functions start from split
 * and look at its last component; file_name_or builds on path_file_name and adds the UTF-8 check.
 * The views in Components point into the caller's path, so they must not outlive it.
 */
#include "zorv/fs/path_rules.h"

#include <string_view>
#include <vector>

#include "zorv/util/text.h"

namespace zorv::fs {
namespace {

struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;  // leading "." kept, other "." dropped
};

Components split(std::string_view s) {
  Components c;
  c.rooted = !s.empty() && s.front() == '/';
  std::size_t i = 0;
  // The bound includes s.size(), so "a/" yields one last empty part, which is dropped; i then
  // passes the end and stops the loop.
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    // Only a "." that opens a relative path counts as a component.
    if (!part.empty() && (part != "." || (i == 0 && !c.rooted))) c.parts.push_back(part);
    i = j + 1;
  }
  return c;
}

}  // namespace

std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p) {
  Components c = split(p.native());
  if (c.parts.empty()) return std::nullopt;
  std::string out = c.rooted ? "/" : "";
  // Joins all but the last part: "/a/b" gives "/a", and "/a" gives "/" because nothing is
  // appended.
  for (std::size_t k = 0; k + 1 < c.parts.size(); ++k) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += c.parts[k];
  }
  return std::filesystem::path(out);
}

std::optional<std::string> path_file_name(const std::filesystem::path& p) {
  Components c = split(p.native());
  if (c.parts.empty()) return std::nullopt;
  std::string_view last = c.parts.back();
  // "a/.." has no file name, although path_parent still answers "a" for it.
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::string file_name_or(const std::filesystem::path& p, std::string_view fallback) {
  auto name = path_file_name(p);
  if (!name || !util::is_valid_utf8(*name)) return std::string(fallback);
  return *name;
}

}  // namespace zorv::fs
