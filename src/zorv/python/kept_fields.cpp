// Kept fields: the Python objects of a value's immutable fields, held in slots
// after the value (see instance.h).
#include "zorv/python/class.h"

namespace zorv::py {
namespace {

PyObject*& slot_at(PyObject* self, Py_ssize_t offset) noexcept {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset);
}

void store(PyObject* self, const KeptField& f) {
  PyObject* made = f.make(self);
  PyObject*& slot = slot_at(self, f.offset);
  PyObject* old = slot;
  slot = made;
  Py_XDECREF(old);  // a str, number or None: releasing it runs no Python code
}

const KeptSetter* setter_for(const KeptTable& k, PyObject* name) {
  for (const KeptSetter& s : k.setters)
    if (s.name == name) return &s;
  for (const KeptSetter& s : k.setters) {
    const int c = PyUnicode_Compare(s.name, name);
    if (c == 0) return &s;
    if (c == -1 && PyErr_Occurred()) PyErr_Clear();
  }
  return nullptr;
}

}  // namespace

PyObject* kept_text(std::string_view text) {
  PyObject* made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!made) api_failed();
  return made;
}

void fill_kept(PyObject* self, const KeptTable& k) {
  for (const KeptField& f : k.fields) store(self, f);
}

void refresh_kept(PyObject* self, const KeptTable& k, const void* member) {
  for (const KeptField& f : k.fields)
    if (!member || f.member == member) store(self, f);
}

void release_kept(PyObject* self, const KeptTable& k) noexcept {
  for (const KeptField& f : k.fields) Py_CLEAR(slot_at(self, f.offset));
}

int kept_setattro(PyObject* self, PyObject* name, PyObject* value, const KeptTable& k) {
  const KeptSetter* s = setter_for(k, name);
  if (!s) return PyObject_GenericSetAttr(self, name, value);
  if (s->set) return s->set(self, value, s->closure);
  // The text Python gives for a property without a setter.
  PyErr_Format(PyExc_AttributeError, "attribute '%U' of '%.100s' objects is not writable", name, k.full_name.c_str());
  return -1;
}

}  // namespace zorv::py
