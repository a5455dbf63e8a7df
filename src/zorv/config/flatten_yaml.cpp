/*
 * Reads a YAML stream in two passes. DocumentBuilder first turns the parser's events into one node
 * graph per document, in which an alias is a second index to an existing node; then
 * flatten_document walks each graph and stores the scalars. The second pass starts only when the
 * whole stream has been accepted, so an error in a late document cannot leave entries of earlier
 * ones behind. resolve_scalar serves the walk twice: its kind decides whether a map key is usable,
 * its text is what gets stored.
 */
#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "zorv/clients/lazy_forward.h"
#include "zorv/config/flatten_formats.h"
#include "zorv/util/number_parse.h"

namespace zorv {
namespace detail {
std::string config_map_child(std::string_view prefix, std::string_view key);
std::string config_list_child(std::string_view prefix, std::size_t index);
}  // namespace detail

namespace {

enum class ScalarKind { String, Null, Bool, Int, Float };

struct Resolved {
  ScalarKind kind;
  std::string text;  // the text to store
};

// Empty text fails, so a lone "+" with its sign removed is not taken for a number. The cast to
// unsigned char is required because the ctype predicates are undefined for negative values.
bool all_of(std::string_view s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(static_cast<unsigned char>(c))) return false;
  return true;
}

int is_octal(int c) { return c >= '0' && c <= '7'; }

// Infinity is compared without its sign and NaN with it, so "-.inf" is a float but "-.nan" stays a
// string. At least one digit must stand before or after the dot, and an exponent needs digits:
// "1." and ".5" pass, "." and "1e" do not.
bool is_yaml_float(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  for (std::string_view w : {".inf", ".Inf", ".INF"})
    if (body == w) return true;
  for (std::string_view w : {".nan", ".NaN", ".NAN"})
    if (s == w) return true;
  // (\.[0-9]+ | [0-9]+(\.[0-9]*)?) ([eE][-+]?[0-9]+)?
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters mean the text only began like a number: "1.2.3" stops at the second dot
  // and stays a string.
  return i == body.size();
}

std::optional<std::string> yaml_integer(std::string_view s) {
  // The prefix must come first, so a signed "-0x1F" is not an integer and ends up a string.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    const std::string_view digits = s.substr(2);
    const bool hex = s[1] == 'x';
    if (!all_of(digits, hex ? isxdigit : is_octal)) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
      const unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                                                      : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
      // For 0x1F, v goes 0, 1, then 1 * 16 + 15 = 31. A value past 64 bits gives nullopt, and
      // since the float pattern does not accept the prefix, such a text is stored as a string.
      if (__builtin_mul_overflow(v, hex ? 16u : 8u, &v) || __builtin_add_overflow(v, d, &v)) return std::nullopt;
    }
    return std::to_string(v);
  }
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (!all_of(body, isdigit)) return std::nullopt;
  // The digit check above rejected empty text, so front() is valid here. Negative numbers need the
  // signed parser; the rest use the unsigned one to reach 2^64-1.
  if (s.front() == '-') {
    if (auto v = util::parse_i64(s)) return std::to_string(*v);
    return std::nullopt;
  }
  if (auto v = util::parse_u64(s)) return std::to_string(*v);
  return std::nullopt;
}

// Core-schema resolution of a scalar; quoted scalars ("!" tag) and explicit
// !!str are always strings.
Resolved resolve_scalar(const std::string& text, const std::string& tag) {
  // Any other tag has no influence here; the text alone then decides the kind.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return {ScalarKind::String, text};
  for (std::string_view w : {"", "~", "null", "Null", "NULL"})
    if (text == w) return {ScalarKind::Null, ""};
  for (std::string_view w : {"true", "True", "TRUE"})
    if (text == w) return {ScalarKind::Bool, "true"};
  for (std::string_view w : {"false", "False", "FALSE"})
    if (text == w) return {ScalarKind::Bool, "false"};
  // Integers must be tried before floats, because the float pattern also accepts bare digits and
  // would keep "042" as written instead of storing "42".
  if (auto i = yaml_integer(text)) return {ScalarKind::Int, *i};
  if (is_yaml_float(text)) return {ScalarKind::Float, text};
  // An integer too large for 64 bits reads as a floating-point number.
  {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (all_of(body, isdigit)) return {ScalarKind::Float, text};
  }
  return {ScalarKind::String, text};
}

// Aliases may add at most this many nodes to a document beyond the ones it
// writes out: a few hundred bytes of nested aliases would otherwise expand to
// billions of entries.
constexpr std::uint64_t kMaxAliasExpansion = 100'000;

// One document as a graph: aliases share the node they name.
struct Document {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Map };
  // Nodes refer to each other by index, not by pointer, because the nodes vector may reallocate
  // while the document is being read.
  struct Node {
    Kind kind;
    std::string tag;
    std::string text;
    std::vector<std::uint32_t> items;  // a map's keys and values, alternating
  };
  std::vector<Node> nodes;  // nodes[0] is the root
};

struct Malformed {};

// Builds Documents from the reader's events. Rejects (throws Malformed) an
// alias to an unknown anchor or to a collection that is still open (a
// cycle), an expansion past kMaxAliasExpansion, and a document that starts
// where the previous one did: the reader can repeat an empty document at the
// same place forever.
class DocumentBuilder : public YAML::EventHandler {
 public:
  std::vector<Document> documents;

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (last_start_ && *last_start_ == mark.pos) throw Malformed{};
    last_start_ = mark.pos;
    // Anchors, weights and open collections belong to one document and start afresh, so an alias
    // cannot reach into an earlier document. Only last_start_ survives, for the comparison above.
    documents.emplace_back();
    weights_.clear();
    anchors_.clear();
    open_.clear();
  }
  void OnDocumentEnd() override {
    // The root's weight counts a node once per path that reaches it, while nodes.size() counts it
    // once, so the difference is what aliases added. For [&a [1,2,3], *a, *a] that is 13 - 5 = 8.
    // The weights are empty if the document produced no node.
    if (!weights_.empty() && weights_[0] > documents.back().nodes.size() + kMaxAliasExpansion) throw Malformed{};
  }
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { add(Document::Kind::Null, {}, {}, anchor, true); }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    add(Document::Kind::Scalar, tag, value, anchor, true);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    add(Document::Kind::Sequence, tag, {}, anchor, false);
  }
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    add(Document::Kind::Map, tag, {}, anchor, false);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapEnd() override { close(); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (anchor >= anchors_.size() || !anchors_[anchor] || !complete(*anchors_[anchor])) throw Malformed{};
    // No node is created: the parent gets the index of the existing one, so memory grows with the
    // written text and not with its expansion.
    attach(*anchors_[anchor]);
  }

 private:
  bool complete(std::uint32_t node) const {
    for (std::uint32_t o : open_)
      if (o == node) return false;
    return true;
  }

  void attach(std::uint32_t node) {
    // With no collection open there is no parent to record the node in.
    if (open_.empty()) return;  // the root
    documents.back().nodes[open_.back()].items.push_back(node);
  }

  void add(Document::Kind kind, const std::string& tag, const std::string& text, YAML::anchor_t anchor,
           bool scalar) {
    auto& nodes = documents.back().nodes;
    if (nodes.size() >= UINT32_MAX) throw Malformed{};
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back({kind, tag, text, {}});
    // Keeps weights_ parallel to nodes. For a scalar 1 is final; for a collection it is a
    // placeholder until close computes the sum.
    weights_.push_back(1);
    // Attaching comes before the push to open_ below; the other way round a collection would
    // become its own child.
    attach(index);
    if (anchor != YAML::NullAnchor) {
      if (anchors_.size() <= anchor) anchors_.resize(anchor + 1);
      // The anchor is recorded as soon as its collection opens, so an alias inside that collection
      // finds it and is then refused by complete.
      anchors_[anchor] = index;
    }
    if (!scalar) open_.push_back(index);
  }

  void close() {
    if (open_.empty()) throw Malformed{};
    const std::uint32_t index = open_.back();
    open_.pop_back();
    std::uint64_t weight = 1;
    for (std::uint32_t child : documents.back().nodes[index].items) {
      // Child weights are final by now: nested collections close before their parent, and OnAlias
      // refuses open ones. The sum sticks at the maximum because a wrapped total could look small
      // and slip under the limit in OnDocumentEnd.
      if (__builtin_add_overflow(weight, weights_[child], &weight)) weight = UINT64_MAX;
    }
    weights_[index] = weight;
  }

  std::optional<int> last_start_;
  std::vector<std::uint64_t> weights_;  // expanded size of each finished node
  std::vector<std::optional<std::uint32_t>> anchors_;
  std::vector<std::uint32_t> open_;  // collections being read, innermost last
};

// Quoting matters: a key written "8080" in quotes is a string and is kept, while a plain 8080
// resolves to an integer.
bool is_string_key(const Document::Node& key) {
  return key.kind == Document::Kind::Scalar && resolve_scalar(key.text, key.tag).kind == ScalarKind::String;
}

void flatten_document(const Document& doc, Config& target) {
  // A document that is empty (or only null) adds nothing.
  if (doc.nodes.empty() || doc.nodes[0].kind == Document::Kind::Null) return;
  struct Item {
    std::uint32_t node;
    std::string prefix;
  };
  std::vector<Item> stack;
  stack.push_back({0, std::string()});
  std::vector<Item> children;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    // A node shared through aliases is visited once for each path to it, so its entries appear
    // under every such key; the expansion limit checked earlier bounds this work.
    const Document::Node& n = doc.nodes[item.node];
    children.clear();
    switch (n.kind) {
      case Document::Kind::Map:
        for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
          const Document::Node& key = doc.nodes[n.items[i]];
          // The value is never pushed, so everything below it is dropped as well.
          if (!is_string_key(key)) continue;
          children.push_back({n.items[i + 1], detail::config_map_child(item.prefix, key.text)});
        }
        break;
      case Document::Kind::Sequence:
        for (std::size_t i = 0; i < n.items.size(); ++i)
          children.push_back({n.items[i], detail::config_list_child(item.prefix, i)});
        break;
      case Document::Kind::Scalar:
        target.set(item.prefix, resolve_scalar(n.text, n.tag).text);
        continue;
      case Document::Kind::Null:
        // A null inside a document still records its key with an empty value; only a null root is
        // left out altogether.
        target.set(item.prefix, "");
        continue;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

}  // namespace

bool parse_and_flatten_yaml(std::string_view content, Config& target) {
  DocumentBuilder builder;
  try {
    std::istringstream in{std::string(content)};
    YAML::Parser parser(in);
    // The builder's Malformed travels out through the parser, which ends the reading at once, even
    // where the parser itself would go on.
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const Malformed&) {
    return false;
  } catch (const clients::LibraryUnavailable&) {
    throw;  // not a verdict on the content
  } catch (const std::runtime_error&) {  // YAML::Exception, whose type information stays in libyaml-cpp
    return false;
  }
  // Documents share one key space and are stored in stream order, so for a repeated key the last
  // document wins.
  for (const Document& d : builder.documents) flatten_document(d, target);
  return true;
}

}  // namespace zorv
