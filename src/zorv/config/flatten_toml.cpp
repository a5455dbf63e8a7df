/*
 * Turns TOML text into Config entries in three steps: a scan that bounds the length of dotted
 * keys, the toml++ parse, and a walk of the resulting tree with an explicit stack. The scan has to
 * come first, since it guards the parser's own recursion. The small text helpers build dates,
 * times and offsets piece by piece for scalar_text, which the walk calls for every node that is
 * neither a table nor an array.
 */
#include <cstdio>

#include "zorv/config/flatten_formats.h"
#include "zorv/util/float_text.h"

namespace zorv {
namespace detail {
std::string config_map_child(std::string_view prefix, std::string_view key);
std::string config_list_child(std::string_view prefix, std::size_t index);
}  // namespace detail

namespace {

std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

std::string date_text(const toml::date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                static_cast<unsigned>(d.day));
  return buf;
}

std::string time_text(const toml::time& t) {
  std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
  if (t.nanosecond != 0) {
    char buf[16];
    // The padding to nine digits keeps the leading zeros that give the fraction its scale: 5000000
    // ns becomes "005000000" and then "005", where unpadded digits would read as "5", half a
    // second.
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanosecond));
    std::string frac(buf);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out;
}

std::string offset_text(const toml::time_offset& o) {
  if (o.minutes == 0) return "Z";
  // The sign is split off first because integer division would lose it for offsets under an hour:
  // -30 gives "-00:30", and -330 gives "-05:30".
  const int m = o.minutes < 0 ? -o.minutes : o.minutes;
  return std::string(o.minutes < 0 ? "-" : "+") + two(static_cast<unsigned>(m / 60)) + ":" +
         two(static_cast<unsigned>(m % 60));
}

std::string scalar_text(const toml::node& n) {
  if (auto* s = n.as_string()) return s->get();
  if (auto* b = n.as_boolean()) return b->get() ? "true" : "false";
  if (auto* i = n.as_integer()) return std::to_string(i->get());
  if (auto* f = n.as_floating_point()) return util::float_text_positional(f->get());
  if (auto* d = n.as_date()) return date_text(d->get());
  if (auto* t = n.as_time()) return time_text(t->get());
  if (auto* dt = n.as_date_time()) {
    const toml::date_time& v = dt->get();
    std::string out = date_text(v.date) + "T" + time_text(v.time);
    // A local date-time carries no offset and ends after the time, which keeps it distinct from
    // one at offset zero, written with "Z".
    if (v.offset) out += offset_text(*v.offset);
    return out;
  }
  return {};
}

// The reader follows each component of a dotted key or table header one
// level deeper on the stack; tens of thousands of them crash the process.
constexpr std::size_t kMaxKeyComponents = 256;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// True when no run of dot-separated bare or quoted words (the shape of a
// dotted key, wherever it stands) has more than kMaxKeyComponents parts.
// Strings and comments are skipped, so dots inside them never count.
bool dotted_runs_within_limit(std::string_view s) {
  std::size_t run = 0;     // components of the current run
  bool after_dot = false;  // a '.' ended the last component
  // Counts one finished word: it extends the run if a dot came before it and otherwise starts a
  // new run at 1. In "a.b c" the counts are 1, 2, 1. False means the limit is passed.
  auto component = [&] {
    run = after_dot ? run + 1 : 1;
    after_dot = false;
    return run <= kMaxKeyComponents;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Blanks leave the run and the pending dot alone, since TOML allows "a . b" as a dotted key.
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '.') {
      after_dot = run > 0;
      ++i;
    } else if (is_bare_key_char(c)) {
      while (i < s.size() && is_bare_key_char(s[i])) ++i;
      if (!component()) return false;
    } else if (c == '"' || c == '\'') {
      const bool triple = s.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      if (triple) {
        const std::size_t end = s.find(s.substr(i, 3), i + 3);
        if (end == std::string_view::npos) return true;  // the reader reports it
        i = end + 3;
        // A triple-quoted string cannot be part of a key, so it ends the run instead of counting
        // as a component.
        run = 0;
        after_dot = false;
        continue;
      }
      ++i;
      // A one-line string stops at the newline even when its closing quote is absent, so the scan
      // picks up again on the next line.
      while (i < s.size() && s[i] != c && s[i] != '\n') {
        // Only double-quoted strings have escapes; stepping over the escaped character keeps \"
        // from ending the string early. In single quotes a backslash is plain text.
        if (c == '"' && s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
      }
      if (i < s.size() && s[i] == c) ++i;
      // The quoted word is one component whatever it holds: a."b.c".d counts 3.
      if (!component()) return false;
    } else {
      if (c == '#') {
        while (i < s.size() && s[i] != '\n') ++i;
      } else {
        ++i;
      }
      run = 0;
      after_dot = false;
    }
  }
  return true;
}

}  // namespace

void flatten_toml(const toml::node& root, std::string_view prefix, Config& target) {
  struct Item {
    const toml::node* value;
    std::string prefix;
  };
  std::vector<Item> stack;
  stack.push_back({&root, std::string(prefix)});
  // Children are gathered in forward order and then moved to the stack in reverse, so the first
  // child is popped first and its whole subtree is stored before its next sibling. The vector
  // lives outside the loop to reuse its capacity.
  std::vector<Item> children;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const toml::node& n = *item.value;
    children.clear();
    if (const toml::table* t = n.as_table()) {
      // toml::table is ordered by key bytes already.
      for (auto&& [key, child] : *t) children.push_back({&child, detail::config_map_child(item.prefix, key.str())});
    } else if (const toml::array* a = n.as_array()) {
      for (std::size_t i = 0; i < a->size(); ++i) children.push_back({a->get(i), detail::config_list_child(item.prefix, i)});
    } else {
      target.set(item.prefix, scalar_text(n));
      continue;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

bool parse_and_flatten_toml(std::string_view content, Config& target) {
  if (!dotted_runs_within_limit(content)) return false;
  toml::table doc;
  try {
    doc = toml::parse(content);
  } catch (const toml::parse_error&) {
    return false;
  }
  flatten_toml(doc, "", target);
  return true;
}

}  // namespace zorv
