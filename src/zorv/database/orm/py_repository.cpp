// Python class ZORVPyORMRepository: five fixed operations on one table,
// each taking a backend from the pool for the call and giving it back.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorv/database/orm/repository.h"
#include "zorv/database/pool.h"
#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"

namespace zorv::database::orm {
// The Python object's value: a copy of the pool, the table name as given and
// the statements built from it.
struct PyRepository {
  // Copying a pool shares its idle set, permits and counters, so this object and the Python pool
  // it came from reuse the same backends.
  DatabasePool pool;
  std::string table_name;
  // Fixed at construction for the pool's engine, with the table name already quoted into the text;
  // the methods bind at most an id.
  RepositoryStatements statements;
};
}  // namespace zorv::database::orm

namespace zorv::py {

// Explicit specialisations have to be declared before any use that would instantiate the primary
// template, so both stand ahead of the binding code.
template <>
ClassCell& class_cell<database::DatabasePool>();
template <>
ClassCell& class_cell<database::orm::PyRepository>();

namespace {

using database::DatabasePool;
using database::DbRow;
using database::Json;
using database::orm::PyRepository;

// Declared early because store and json_to_python call each other, one level of recursion per
// level of JSON nesting.
void store(PyObject* dict, PyObject* key, const Json& value);

// The Python form of a JSON value, or null for JSON null.
PyObject* json_to_python(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      // Null comes back here without a Python error set, whereas a failed allocation returns null
      // with one. A caller that needs to tell them apart must check the error state; store treats
      // both alike.
      return nullptr;
    case Json::value_t::boolean:
      return Py_NewRef(value.get<bool>() ? Py_True : Py_False);
    case Json::value_t::number_integer:
      return PyLong_FromLongLong(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Up to 9223372036854775807 the integer stays exact. One more takes the float path and
      // becomes 9.223372036854775808e18, where neighbouring integers can no longer be told apart.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return PyLong_FromLongLong(static_cast<long long>(u));
      return PyFloat_FromDouble(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return PyFloat_FromDouble(value.get<double>());
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      // The explicit size keeps embedded NUL bytes. Text that is not valid UTF-8 yields null with
      // an error set, and store then leaves the entry out.
      return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    }
    case Json::value_t::array: {
      // Each element becomes a dict mapping its position to its value.
      PyObject* list = PyList_New(0);
      if (!list) return nullptr;
      std::size_t i = 0;
      for (const auto& element : value) {
        PyObject* item = PyDict_New();
        if (!item) break;
        // The position advances even when the element stores nothing, so [5, null, "a"] becomes
        // [{"0": 5}, {}, {"2": "a"}].
        PyObject* key = PyUnicode_FromString(std::to_string(i++).c_str());
        if (key) {
          store(item, key, element);
          Py_DECREF(key);
        }
        if (PyList_Append(list, item) < 0) PyErr_Clear();
        Py_DECREF(item);
      }
      return list;
    }
    case Json::value_t::object: {
      PyObject* dict = PyDict_New();
      if (!dict) return nullptr;
      for (const auto& [k, v] : value.items()) {
        PyObject* key = PyUnicode_FromStringAndSize(k.data(), static_cast<Py_ssize_t>(k.size()));
        if (!key) {
          // A name that cannot become a Python string costs only its own entry; the error must be
          // cleared before further Python calls.
          PyErr_Clear();
          continue;
        }
        store(dict, key, v);
        Py_DECREF(key);
      }
      return dict;
    }
    case Json::value_t::binary:
      break;
  }
  return nullptr;
}

// Stores the value under `key`; JSON null stores nothing, and a failure to
// store is dropped.
void store(PyObject* dict, PyObject* key, const Json& value) {
  PyObject* v = json_to_python(value);
  if (!v) {
    PyErr_Clear();
    return;
  }
  if (PyDict_SetItem(dict, key, v) < 0) PyErr_Clear();
  // PyDict_SetItem takes its own reference, so the one made by json_to_python is released whether
  // or not the store worked.
  Py_DECREF(v);
}

// Rows of one result share their column names: the key order (ascending
// bytes, the last of repeated names) and the key objects are made once.
class RowConverter {
 public:
  explicit RowConverter(const DbRow& first) {
    const auto& names = first.columns();
    std::map<std::string_view, std::size_t> last;
    // A later duplicate overwrites the earlier index: columns id, name, id give id→2 and name→1.
    // The views point into the row's own column names, so the map must not outlive this
    // constructor.
    for (std::size_t i = 0; i < names.size(); ++i) last.insert_or_assign(names[i], i);
    for (auto& [name, index] : last) {
      PyObject* key = check_result(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
      keys_.push_back({Object::steal(key), index});
    }
  }
  PyObject* convert(const DbRow& row) const {
    PyObject* dict = check_result(PyDict_New());
    for (const auto& [key, index] : keys_) {
      const auto& v = row.values()[index];
      // An absent value, such as SQL NULL, adds no key: the dict lacks that column instead of
      // holding None.
      if (v) store(dict, key.get(), *v);
    }
    return dict;
  }

 private:
  struct Key {
    Object key;
    // Position in the row's values; convert does no bounds check, so it may only be given rows of
    // the result the first row came from.
    std::size_t index;
  };
  std::vector<Key> keys_;
};

Result<PyRepository> make_repository(DatabasePool pool, std::string table_name) {
  // Must come first: repository_statements requires a checked name and only quotes it.
  auto checked = database::orm::check_table_name(table_name);
  if (!checked) return fail(std::move(checked.error()));
  auto statements = database::orm::repository_statements(pool.config().database_type, table_name);
  // The statements are built before this line because it moves from both the pool and the name.
  return PyRepository{std::move(pool), std::move(table_name), std::move(statements)};
}

std::string get_table_name(const PyRepository& r) { return r.table_name; }

// A row is a dict of its columns' JSON values.
using Rows = Built<std::vector<std::map<std::string, Object>>>;
using MaybeRow = Built<std::optional<std::map<std::string, Object>>>;

Result<Rows> find_all(const PyRepository& r) {
  rt::CallScope scope;
  auto handle = r.pool.get_backend();
  if (!handle) return fail(std::move(handle.error()));
  auto result = handle->query(r.statements.find_all);
  if (!result) return fail(std::move(result.error()));
  const auto& rows = *result->rows;
  PyObject* list = check_result(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  // Returning here keeps rows.front() from being called on an empty result.
  if (rows.empty()) return Rows{list};
  // PyList_SetItem takes over each dict, so dropping the list on an exception also frees the rows
  // converted so far; slots not yet filled are null, which list deallocation accepts.
  try {
    RowConverter converter(rows.front());
    for (std::size_t i = 0; i < rows.size(); ++i)
      PyList_SetItem(list, static_cast<Py_ssize_t>(i), converter.convert(rows[i]));
  } catch (...) {
    Py_DECREF(list);
    throw;
  }
  return Rows{list};
}

Result<MaybeRow> find_by_id(const PyRepository& r, std::string id) {
  rt::CallScope scope;
  auto handle = r.pool.get_backend();
  if (!handle) return fail(std::move(handle.error()));
  // The id is bound as a JSON string whatever the column's type. On PostgreSQL the statement
  // converts it: "42" matches 42 in an integer column.
  auto result = handle->query_with_params(r.statements.find_by_id, {Json(std::move(id))});
  if (!result) return fail(std::move(result.error()));
  if (result->rows->empty()) return MaybeRow{Py_NewRef(Py_None)};
  const DbRow& first = result->rows->front();
  // The temporary converter may die at once, since the dict holds its own references to the keys.
  // If several rows match, the first is returned.
  return MaybeRow{RowConverter(first).convert(first)};
}

Result<std::int64_t> count(const PyRepository& r) {
  rt::CallScope scope;
  auto handle = r.pool.get_backend();
  if (!handle) return fail(std::move(handle.error()));
  auto row = handle->query_one(r.statements.count);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return 0;
  const auto* total = (*row)->find("total");
  // Two separate cases: a null pointer means no such column, an empty optional means the column
  // has no value.
  if (!total || !*total) return 0;
  const Json& v = **total;
  // is_number_integer is also true for unsigned values, so those are excluded here and go through
  // the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return 0;
}

Result<bool> exists(const PyRepository& r, std::string id) {
  rt::CallScope scope;
  auto handle = r.pool.get_backend();
  if (!handle) return fail(std::move(handle.error()));
  auto result = handle->query_with_params(r.statements.exists, {Json(std::move(id))});
  if (!result) return fail(std::move(result.error()));
  // The row's presence is the answer, not its value; the statement's LIMIT 1 stops at the first
  // match.
  return result->row_count != 0;
}

Status remove(const PyRepository& r, std::string id) {
  rt::CallScope scope;
  auto handle = r.pool.get_backend();
  if (!handle) return fail(std::move(handle.error()));
  auto n = handle->execute_with_params(r.statements.remove, {Json(std::move(id))});
  if (!n) return fail(std::move(n.error()));
  // The number of deleted rows is dropped, so deleting an id that matches nothing also succeeds.
  return {};
}

// The C++ function is called remove because delete is a keyword; Python sees delete. The "--" line
// in each text lets CPython split the signature from the docstring.
ClassSpec build_repository() {
  return ClassBuilder<PyRepository>("ZORVPyORMRepository", "ZORVPyORMRepository(pool, table_name)\n--\n\n")
      .constructor<&make_repository>()
      .method<&get_table_name>("get_table_name($self)\n--\n\n")
      .method<&find_all>("find_all($self)\n--\n\n")
      .method<&find_by_id>("find_by_id($self, id)\n--\n\n")
      .method<&count>("count($self)\n--\n\n")
      .method<&exists>("exists($self, id)\n--\n\n")
      .method<&remove>("delete($self, id)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::database::orm::PyRepository, "ZORVPyORMRepository", zorv::py::build_repository)
