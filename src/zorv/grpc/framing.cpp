/*
 * Builds response frames and reads request headers for the server's own wire format. The success
 * overloads share one helper for the head and trailer and differ only in which member of the frame
 * holds the message, so the message can be moved or lent rather than copied. The two functions
 * returning a string join everything into one buffer. Parsing first repairs the header's UTF-8,
 * then scans it line by line for the path and the body length. Nothing is kept between calls.
 */
#include "zorv/grpc/framing.h"

#include <charconv>
#include <vector>

#include "zorv/base/utf8.h"
#include "zorv/util/text.h"

namespace zorv::grpc {
namespace {

constexpr std::string_view kHeader = "HTTP/2.0 200 OK\r\ncontent-type: application/grpc\r\n\r\n";
constexpr std::string_view kSuccessTrailer = "\r\ngrpc-status: 0\r\n\r\n";

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    std::size_t n = decode_utf8(bytes, pos, c);
    if (n == 0) {
      append_utf8(out, U'\uFFFD');
      // Skipping a single byte lets decoding resume at the next one, so a bad byte can't swallow
      // valid text after it.
      ++pos;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

// Tokens separated by runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    char32_t c = 0;
    std::size_t n = decode_utf8(line, pos, c);
    // Guarantees progress; a step of zero would loop forever.
    if (n == 0) n = 1;
    bool space = util::is_unicode_whitespace(c);
    if (space && start != std::string_view::npos) {
      tokens.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += n;
  }
  if (start != std::string_view::npos) tokens.push_back(line.substr(start));
  return tokens;
}

// Returns nothing both for a different header and for an unusable number; `bad` is set only in the
// second case.
std::optional<std::size_t> content_length_of(std::string_view line, bool& bad) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size() || !util::ascii_iequals(line.substr(0, kName.size()), kName)) return std::nullopt;
  std::string_view value = util::trim_unicode_whitespace(line.substr(kName.size()));
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole trimmed value must be digits that fit: "12x" stops early, "-1" is no unsigned
  // number, and an overflow sets `ec`.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
    bad = true;
    return std::nullopt;
  }
  return n;
}

}  // namespace

namespace {

// A success frame's parts around a message of `n` bytes.
ResponseFrame success_frame_around(std::size_t n) {
  ResponseFrame frame;
  frame.head.reserve(kHeader.size() + 4);
  frame.head += kHeader;
  frame.head += '\0';
  // Big-endian, low 24 bits only, so `n` must stay below kMaxResponseMessage. For 70000 the bytes
  // are 01 11 70.
  frame.head += static_cast<char>((n >> 16) & 0xFF);
  frame.head += static_cast<char>((n >> 8) & 0xFF);
  frame.head += static_cast<char>(n & 0xFF);
  frame.tail = kSuccessTrailer;
  return frame;
}

}  // namespace

ResponseFrame grpc_success_frame(std::string message) {
  // The size is read before the move empties `message`.
  ResponseFrame frame = success_frame_around(message.size());
  frame.message = std::move(message);
  return frame;
}

ResponseFrame grpc_success_frame(rt::large_buffers::Block message) {
  ResponseFrame frame = success_frame_around(message.size());
  frame.block = std::move(message);
  return frame;
}

ResponseFrame grpc_success_frame(LentBytes message) {
  ResponseFrame frame = success_frame_around(message.bytes.size());
  frame.lent = std::move(message);
  return frame;
}

ResponseFrame grpc_error_frame(std::string_view text, int status) {
  ResponseFrame frame;
  frame.head = grpc_error_response(text, status);
  return frame;
}

std::string grpc_success_response(std::string_view message) {
  ResponseFrame frame = grpc_success_frame(std::string(message));
  std::string out;
  out.reserve(frame.size());
  out += frame.head;
  // This overload fills `message`, never `block` or `lent`, so those need no copying here.
  out += frame.message;
  out += frame.tail;
  return out;
}

std::string grpc_error_response(std::string_view text, int status) {
  std::string out;
  // 36 counts the fixed text and the one status digit.
  out.reserve(kHeader.size() + 36 + text.size());
  out += kHeader;
  out += "\r\ngrpc-status: ";
  out += static_cast<char>('0' + status % 10);
  out += "\r\ngrpc-message: ";
  out.append(text);
  out += "\r\n\r\n";
  return out;
}

std::optional<RequestHead> parse_request_head(std::string_view header) {
  std::string text = lossy_utf8(header);
  std::optional<RequestHead> head;
  std::optional<std::size_t> length;
  bool bad_length = false;
  // Lines and tokens are views into `text`, so the result copies the names out.
  std::string_view rest = text;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!head && line.find(":path") != std::string_view::npos) {
      auto tokens = split_whitespace(line);
      if (tokens.size() >= 2) {
        std::string_view p = tokens[1];
        while (!p.empty() && p.front() == '/') p.remove_prefix(1);
        std::size_t slash = p.find('/');
        // Exactly one slash may remain: "/pkg.Svc/Get" gives "pkg.Svc" and "Get", while "/a/b/c"
        // is passed over and later lines are still tried.
        if (slash != std::string_view::npos && p.find('/', slash + 1) == std::string_view::npos)
          head = RequestHead{std::string(p.substr(0, slash)), std::string(p.substr(slash + 1)), {}, false};
      }
    }
    // The first content-length line decides, valid or not; later ones are ignored.
    if (!length && !bad_length) length = content_length_of(line, bad_length);
    // Tested after the line is handled, so a last line without a newline still counts.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Copied at the end because the length may come before the path.
  if (head) {
    head->content_length = length;
    head->bad_content_length = bad_length;
  }
  return head;
}

}  // namespace zorv::grpc
