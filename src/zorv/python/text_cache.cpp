// The str objects an instance's text properties handed out last.
#include <cstring>

#include "zorv/python/convert.h"
#include "zorv/python/instance.h"

namespace zorv::py {

struct TextCache {
  struct Entry {
    const void* key;
    PyObject* text;
  };
  Py_ssize_t size;
  Py_ssize_t capacity;
  Entry entries[1];
};

namespace {

TextCache*& texts_of(PyObject* self) noexcept { return reinterpret_cast<InstanceHead*>(self)->texts; }

bool same_text(PyObject* str, std::string_view text) {
  Py_ssize_t len = 0;
  // For a str made from UTF-8 this is its own buffer (ASCII) or a kept copy.
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &len);
  if (!utf8) {
    PyErr_Clear();
    return false;
  }
  return static_cast<std::size_t>(len) == text.size() && std::memcmp(utf8, text.data(), text.size()) == 0;
}

// Where `key` is kept, adding a slot for it; null when memory runs out (the
// result is then simply not kept).
TextCache::Entry* slot_for(PyObject* self, const void* key) {
  TextCache*& cache = texts_of(self);
  if (cache) {
    for (Py_ssize_t i = 0; i < cache->size; ++i)
      if (cache->entries[i].key == key) return &cache->entries[i];
  }
  if (!cache || cache->size == cache->capacity) {
    const Py_ssize_t capacity = cache ? cache->capacity * 2 : 4;
    const std::size_t bytes = sizeof(TextCache) + sizeof(TextCache::Entry) * static_cast<std::size_t>(capacity - 1);
    auto* grown = static_cast<TextCache*>(PyMem_Realloc(cache, bytes));
    if (!grown) return nullptr;
    if (!cache) grown->size = 0;
    grown->capacity = capacity;
    cache = grown;
  }
  TextCache::Entry* e = &cache->entries[cache->size++];
  e->key = key;
  e->text = nullptr;
  return e;
}

}  // namespace

PyObject* cached_text(PyObject* self, const void* key, std::string_view text) {
  if (TextCache* cache = texts_of(self)) {
    for (Py_ssize_t i = 0; i < cache->size; ++i) {
      const TextCache::Entry& e = cache->entries[i];
      if (e.key == key && e.text && same_text(e.text, text)) return Py_NewRef(e.text);
    }
  }
  PyObject* made = to_python(text);
  if (TextCache::Entry* e = slot_for(self, key)) {
    PyObject* old = e->text;
    e->text = Py_NewRef(made);
    Py_XDECREF(old);
  }
  return made;
}

void release_text_cache(PyObject* self) noexcept {
  TextCache*& cache = texts_of(self);
  if (!cache) return;
  for (Py_ssize_t i = 0; i < cache->size; ++i) Py_XDECREF(cache->entries[i].text);
  PyMem_Free(cache);
  cache = nullptr;
}

}  // namespace zorv::py
