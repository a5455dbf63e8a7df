// A corpus of JSON documents for checking the top-level scan against the
// tree reader: hand-picked edge cases, generated values in varied spacing,
// and byte mutations of both (most of which the reader refuses).
#pragma once

#include <random>
#include <string>
#include <vector>

namespace zorv::validation::testing {

inline std::vector<std::string> edge_documents() {
  // Raw literals leave their backslashes to the JSON reader, while "\xc3\xa9" in an ordinary
  // literal puts the two bytes themselves into the document. Numbers come in pairs around a limit:
  // 9223372036854775807 is the largest signed 64-bit integer and the next entry is one past it.
  // The last four entries nest 127 and 128 levels deep, first with arrays alone, then with an
  // object as the outer level (1 + 126 and 1 + 127).
  std::vector<std::string> docs = {
      "", " ", "null", " null ", "\tnull\r\n", "nul", "nulll", "true", "false", "tru", "True",
      "0", "-0", "-0.0", "0.0", "5", "5.0", "1e3", "1E+2", "1e-2", "-1", "01", "-", "1.", ".5", "+1", "1e", "1e+",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "1e308", "1e309", "-1e309", "123456789012345678901234567890",
      std::string(400, '9'), "0.1", "2.5e-320",
      R"("")", R"("a")", R"("abc")", R"("ab")", R"("hello")", R"("Ada")", R"("\u0061")", R"("\"")", R"("a\\b")",
      R"("\/")", R"("\b\f\n\r\t")", R"("\u00e9\u00e9")", "\"\xc3\xa9\xc3\xa9\"", "\"\xc3\xa9\xc3\xa9\xc3\xa9\"",
      R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\x")", R"("\u12")", "\"a\x01\"",
      "\"\xc3\"", "\"\xff\"", "\"\xed\xa0\x80\"", "\"\xf0\x9f\x98\x80\"", "\"abc", "\"", R"("\u0000")",
      "[]", "[ ]", "[1]", "[1,]", "[,1]", "[1 2]", "[1, 2, 3]", "[[]]", "[\"a\",[1,{\"b\":null}]]", "[1",
      "{}", "{ }", R"({"a":1})", R"({"a":1,})", R"({"a"})", R"({"a":})", R"({a:1})", R"({"a":1 "b":2})",
      R"({"a":1,"a":2})", R"({"b":1,"a":[true,null]})", R"({"\u0061":1})", R"({"k\"q":1})",
      "{\"\xc3\xa9\":1}", R"({"id": 1, "name": "Ada", "email": "ada@example.com", "tags": ["a", "b"]})",
      R"({"a":{"b":{"c":[1,2,{"d":"e"}]}}})", R"({"a":1}})", R"({"a":1} x)", "[1,2] x", "\xef\xbb\xbf{}",
      "\f1", "1\f", "1 2", "\"a\" \"b\"", "[1e400]", R"({"a":1e400})", R"({"a":[1,]})",
      std::string(127, '[') + std::string(127, ']'), std::string(128, '[') + std::string(128, ']'),
      "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}",
      "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
  };
  return docs;
}

// A single engine feeds every choice, so an added or removed pick() changes all the documents
// generated after it.
class JsonGenerator {
 public:
  explicit JsonGenerator(unsigned seed) : rng_(seed) {}

  // Gives 0 to n - 1; n must not be zero, as it is the divisor.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  // Recursion ends because a depth above 2 leaves only cases 0 to 5, which are scalars. Containers
  // therefore nest at most three deep, at depths 0, 1 and 2.
  std::string value(int depth) {
    switch (pick(depth > 2 ? 6 : 8)) {
      case 0: return pick(2) ? "null" : (pick(2) ? "true" : "false");
      // Ranges from -1000 to 999; the cast to a signed type comes before the subtraction, which
      // would otherwise wrap below zero.
      case 1: return std::to_string(static_cast<long long>(pick(2000)) - 1000);
      case 2: {
        static const char* const kNumbers[] = {"0", "-0", "1.0", "2.5", "-1e2", "5.0", "9223372036854775808",
                                               "-9223372036854775808", "1", "3", "4"};
        return kNumbers[pick(std::size(kNumbers))];
      }
      case 3:
      case 4:
      case 5: return string();
      case 6: {
        std::string out = "[" + space();
        for (std::size_t n = pick(4), i = 0; i < n; ++i) out += (i ? "," + space() : "") + value(depth + 1) + space();
        return out + "]";
      }
      default: {
        std::string out = "{" + space();
        for (std::size_t n = pick(5), i = 0; i < n; ++i)
          out += (i ? "," + space() : "") + string() + space() + ":" + space() + value(depth + 1) + space();
        return out + "}";
      }
    }
  }

  // Mutations of `doc`: bytes inserted, removed or replaced, or a cut.
  std::string mutate(std::string doc) {
    // The NUL is added as a char, since a literal converted to std::string ends at its first NUL.
    static const std::string kBytes = std::string("{}[],:\" \\\n0159-.eEatrufn\x01\xc3\xa9") + '\0';
    for (std::size_t n = 1 + pick(3); n > 0; --n) {
      // The position may equal the size: an insertion then appends, a cut keeps the whole text,
      // and removal and replacement do nothing.
      const std::size_t at = doc.empty() ? 0 : pick(doc.size() + 1);
      const char c = kBytes[pick(kBytes.size())];
      switch (pick(4)) {
        case 0: doc.insert(at, 1, c); break;
        case 1: if (at < doc.size()) doc.erase(at, 1); break;
        case 2: if (at < doc.size()) doc[at] = c; break;
        default: doc = doc.substr(0, at); break;
      }
    }
    return doc;
  }

 private:
  std::string space() {
    static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    return kSpaces[pick(std::size(kSpaces))];
  }
  std::string string() {
    static const char* const kStrings[] = {
        R"("a")", R"("b")", R"("id")", R"("name")", R"("hello")", R"("ab")", R"("abcde")", R"("")", R"("\u0061")",
        R"("k\"q")", "\"\xc3\xa9\"", R"("\u00e9")", R"("red")", R"("x y")", R"("a\nb")", R"("\ud83d\ude00")",
        R"("ba")", R"("123")",
    };
    return kStrings[pick(std::size(kStrings))];
  }

  std::mt19937 rng_;
};

inline std::vector<std::string> json_corpus() {
  std::vector<std::string> docs = edge_documents();
  JsonGenerator gen(20261215);
  // Taken before the list grows, so that the last loop mutates the edge documents alone, once
  // each.
  const std::size_t edges = docs.size();
  for (int i = 0; i < 3000; ++i) docs.push_back(gen.value(0));
  // The pick covers the growing list, so a document that is already mutated can be mutated again.
  // mutate() works on its own copy, which leaves the source entry as it was.
  for (int i = 0; i < 3000; ++i) docs.push_back(gen.mutate(docs[gen.pick(docs.size())]));
  for (std::size_t i = 0; i < edges; ++i) docs.push_back(gen.mutate(docs[i]));
  return docs;
}

}  // namespace zorv::validation::testing
