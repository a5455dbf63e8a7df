/*
 * Renders one log record as a JSON object or a text line, appended to the caller's string. Both
 * forms have a short path for a record without context, which writes straight from the record, and
 * a general path that walks the merged fields. The two paths have to keep the same layout, so
 * change them together.
 */
#include "zorv/log/format.h"

#include "zorv/util/control_escape.h"
#include "zorv/util/json.h"

namespace zorv {
namespace {

constexpr std::string_view kSquares[] = {
    "\xF0\x9F\x9F\xA6",  // U+1F7E6 blue
    "\xF0\x9F\x9F\xA9",  // U+1F7E9 green
    "\xF0\x9F\x9F\xA8",  // U+1F7E8 yellow
    "\xF0\x9F\x9F\xA5",  // U+1F7E5 red
};

// Indexed by the level's number and padded to five characters, so the columns after it line up.
constexpr std::string_view kPaddedNames[] = {"DEBUG", "INFO ", "WARN ", "ERROR"};

using util::append_escaping_controls;
using util::append_json_string;

void append_member(std::string& out, std::string_view name, std::string_view value) {
  append_json_string(out, name);
  out += ':';
  append_json_string(out, value);
}

}  // namespace

// The mask keeps the index inside the four entries: an out-of-range level 4 wraps to 0, the blue
// square.
std::string_view level_square(LogLevel level) noexcept { return kSquares[static_cast<std::size_t>(level) & 3]; }

void append_json_line(std::string& out, const LogRecord& r) {
  if (r.context.empty()) {
    // The five fields of every record, already in name order.
    out += "{\"event\":";
    append_json_string(out, r.target);
    out += ",\"level\":\"";
    out += level_name(r.level);
    out += "\",\"message\":";
    append_json_string(out, r.message);
    out += ",\"target\":";
    // Without context the target doubles as the event, hence its two appearances.
    append_json_string(out, r.target);
    out += ",\"timestamp\":\"";
    append_log_timestamp(out, r.unix_ms);
    out += "\"}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [name, value] : r.fields()) {
    if (!first) out += ',';
    first = false;
    append_member(out, name, value);
  }
  out += '}';
}

void append_text_line(std::string& out, const LogRecord& r, bool color_blocks) {
  // Caller-supplied text has its control characters escaped, so a line feed
  // in a message cannot start what reads as another record.
  if (color_blocks) {
    out += level_square(r.level);
    out += " | ";
  }
  append_log_timestamp(out, r.unix_ms);
  out += " | ";
  out += kPaddedNames[static_cast<std::size_t>(r.level) & 3];
  out += " | ";
  append_escaping_controls(out, r.target);
  out += " | event=";
  if (r.context.empty()) {
    append_escaping_controls(out, r.target);
    out += " | ";
    append_escaping_controls(out, r.message);
    out += " | event=";
    append_json_string(out, r.target);
    return;
  }

  const auto fields = r.fields();
  // The merged fields must hold an "event" entry, as at throws when it is missing.
  append_escaping_controls(out, fields.at("event"));
  auto trace = fields.find("trace_id");
  auto span = fields.find("span_id");
  // With both ids the segment reads trace_id="a" span_id="b"; with neither, its separator is left
  // out too.
  if (trace != fields.end() || span != fields.end()) {
    out += " | ";
    if (trace != fields.end()) {
      out += "trace_id=";
      append_json_string(out, trace->second);
      if (span != fields.end()) out += ' ';
    }
    if (span != fields.end()) {
      out += "span_id=";
      append_json_string(out, span->second);
    }
  }
  out += " | ";
  append_escaping_controls(out, r.message);
  bool first = true;
  for (const auto& [name, value] : fields) {
    // Skips what the line already shows. The event is deliberately not in this list: it appears
    // again in quoted form, as on the short path. Event "app" with a field user of "7" ends the
    // line with event="app", user="7".
    if (name == "level" || name == "target" || name == "message" || name == "trace_id" || name == "span_id" ||
        name == "timestamp")
      continue;
    out += first ? " | " : ", ";
    first = false;
    append_escaping_controls(out, name);
    out += '=';
    append_json_string(out, value);
  }
}

}  // namespace zorv
