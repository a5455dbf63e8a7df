// Class tables: ClassSpec, the argument binder and ClassBuilder<T>.
//
// A class is declared by a builder function returning a ClassSpec, written
// with ClassBuilder<T> (see binding.h for an example). Parameter names and
// defaults are read from each docstring's text signature, so a signature is
// written once. Wrappers are generated per bound function; no py_*.cpp parses
// arguments by hand.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zorv/python/convert.h"
#include "zorv/python/declared_type.h"

namespace zorv::py {

// What the binder needs of one function: "Class.name()" and its parameters.
struct ArgSpec {
  std::string full_name;
  std::vector<std::string> names;
  std::size_t required = 0;
  bool has_defaults = false;
};

// Parses "name($self, a, b=1)\n--\n\n..." into the function name and an ArgSpec
// (class_name fills the full name; `$self` is skipped). Faults on a docstring
// without a text signature.
ArgSpec parse_signature(std::string_view class_name, std::string_view doc, std::string* function_name,
                        bool constructor);

// Bind positional and keyword arguments to `slots` (size spec.names.size(),
// null for an omitted optional parameter). TypeError texts as the binder's
// rules say; throws PythonError.
void bind_vector(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);
void bind_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, PyObject** slots);
// A METH_NOARGS definition named `name` that is never called, kept for the
// process: through it the interpreter refuses the arguments of a function
// without parameters with its own TypeError (the text differs between Python
// versions).
PyMethodDef* no_arguments_twin(const std::string& name);
// Sets that TypeError for `twin` bound to `self` called with `nargs`
// positional arguments; returns null.
PyObject* refuse_arguments(PyMethodDef* twin, PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept;
// Replaces a pending TypeError by TypeError "argument '{name}': {message}"
// (keeping its cause), then throws PythonError. Other errors pass unchanged.
[[noreturn]] void rethrow_argument_error(std::string_view name);

template <class A>
A convert_argument(std::string_view name, PyObject* o) {
  try {
    return FromPy<A>::convert(o);
  } catch (const PythonError&) {
    rethrow_argument_error(name);
  }
}
// A str view, the commonest argument: inline, as the call would cost as much
// as the conversion.
template <>
[[gnu::always_inline]] inline std::string_view convert_argument<std::string_view>(std::string_view name, PyObject* o) {
  try {
    return FromPy<std::string_view>::convert(o);
  } catch (const PythonError&) {
    rethrow_argument_error(name);
  }
}

struct MethodEntry {
  std::string name;
  const char* doc;
  PyCFunction function;
  int flags;
  PyObject* (*types)() = nullptr;  // (parameter types, result type), declared_type.h
};
struct PropertyEntry {
  std::string name;
  std::string doc;
  getter get;
  setter set;
  std::string setter_param;  // the name in a setter's argument errors
  PyObject* (*keep)(PyObject*) = nullptr;  // non-null: the field may be kept (instance.h)
  const void* member = nullptr;            // the data member it reads, when kept
  Py_ssize_t kept_offset = -1;             // its slot, when the class keeps it
  PyObject* (*types)() = nullptr;          // (value type, setter's type or None), declared_type.h
};
struct ClassAttr {
  std::string name;
  std::function<PyObject*()> make;  // a new reference
};

// Everything a class object is built from (kept for the process).
struct ClassSpec {
  std::string name;
  const char* doc = "";
  bool subclassable = false;
  ClassCell* base = nullptr;  // null: object
  int basicsize = 0;
  bool has_constructor = false;
  bool gc = false;  // holds Python objects: Py_TPFLAGS_HAVE_GC with traverse/clear slots
  std::vector<MethodEntry> methods;
  std::vector<PropertyEntry> properties;
  std::vector<ClassAttr> class_attrs;
  std::vector<PyType_Slot> slots;
  bool changing_methods = false;  // some method takes the value as T&
  KeptTable* kept = nullptr;      // the class keeps fields (instance.h)
  // For the type stubs (declared_type.h): the constructor's (parameter types,
  // result type) and the result type of indexing a tuple-like value.
  PyObject* (*constructor_types)() = nullptr;
  PyObject* (*item_type)() = nullptr;
};

// ---- function traits ----------------------------------------------------------

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> {
  using Ret = R;
  using Args = std::tuple<C&, A...>;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> {
  using Ret = R;
  using Args = std::tuple<const C&, A...>;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...) const> {};
template <class L>
  requires requires { &L::operator(); }
struct FnTraits<L> : FnTraits<decltype(+std::declval<L>())> {};  // captureless lambda

template <class Tuple>
struct TupleTail;
template <class H, class... T>
struct TupleTail<std::tuple<H, T...>> {
  using type = std::tuple<T...>;
};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// Converts a body's result: Result<R> raises RuntimeError(prefix + message).
template <class R>
PyObject* convert_return(R&& r, const char* prefix) {
  using D = std::remove_cvref_t<R>;
  if constexpr (is_expected<D>::value) {
    if (!r) raise_error(r.error(), prefix ? prefix : "");
    if constexpr (std::is_void_v<typename D::value_type>)
      return Py_NewRef(Py_None);
    else
      return to_python(std::move(*r));
  } else {
    return to_python(std::forward<R>(r));
  }
}

template <class T, auto F, class Args, class Self, std::size_t... I>
PyObject* call_converted(Self* self, const ArgSpec& spec, PyObject* const* slots, const char* prefix,
                         std::index_sequence<I...>) {
  std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Args>>...> args{
      convert_argument<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(spec.names[I], slots[I])...};
  using R = decltype(std::invoke(F, *self, std::get<I>(std::move(args))...));
  if constexpr (std::is_void_v<R>) {
    std::invoke(F, *self, std::get<I>(std::move(args))...);
    return Py_NewRef(Py_None);
  } else if constexpr (ToPyEmplaces<R>::value) {
    return ToPy<R>::emplace([&] { return std::invoke(F, *self, std::get<I>(std::move(args))...); });
  } else {
    return convert_return(std::invoke(F, *self, std::get<I>(std::move(args))...), prefix);
  }
}

template <auto F, class Args, std::size_t... I>
decltype(auto) call_static(const ArgSpec& spec, PyObject* const* slots, std::index_sequence<I...>) {
  std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Args>>...> args{
      convert_argument<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(spec.names[I], slots[I])...};
  return std::invoke(F, std::get<I>(std::move(args))...);
}

// Instance method: the first parameter is `const T&` (shared borrow) or `T&`
// (exclusive borrow).
template <class T, auto F>
struct Method {
  using All = typename FnTraits<decltype(F)>::Args;
  using SelfRef = std::tuple_element_t<0, All>;
  using Params = typename TupleTail<All>::type;
  static constexpr std::size_t N = std::tuple_size_v<Params>;
  static constexpr bool shared = std::is_const_v<std::remove_reference_t<SelfRef>>;
  static_assert(std::is_reference_v<SelfRef>, "the first parameter of a method is the value: const T& or T&");
  // Set when the class is built; a pointer, so loading the library runs no
  // constructor and registers no destructor for it.
  static inline const ArgSpec* spec = nullptr;
  static inline const char* prefix = nullptr;

  template <class Borrow>
  static PyObject* run(PyObject* self, PyObject* const* slots) {
    Borrow borrow(self);
    auto* value = &value_of<T>(self);
    return call_converted<T, F, Params>(value, *spec, slots, prefix, std::make_index_sequence<N>{});
  }
  static PyObject* body(PyObject* self, PyObject* const* slots) {
    if constexpr (shared)
      return run<SharedBorrow>(self, slots);
    else
      return run<ExclusiveBorrow>(self, slots);
  }
  static PyObject* fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
      // Every parameter by position, the usual call: the arguments are the slots.
      if (!kwnames && nargs == static_cast<Py_ssize_t>(N)) return body(self, args);
      PyObject* slots[N + 1] = {};
      bind_vector(*spec, args, nargs, kwnames, slots);
      return body(self, slots);
    });
  }
  static PyObject* noargs(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] { return body(self, nullptr); });
  }
};

template <class T, auto F>
struct StaticMethod {
  using Params = typename FnTraits<decltype(F)>::Args;
  static constexpr std::size_t N = std::tuple_size_v<Params>;
  // Set when the class is built; a pointer, so loading the library runs no
  // constructor and registers no destructor for it.
  static inline const ArgSpec* spec = nullptr;
  static inline const char* prefix = nullptr;

  static PyObject* body(PyObject* const* slots) {
    using R = decltype(call_static<F, Params>(*spec, slots, std::make_index_sequence<N>{}));
    if constexpr (std::is_void_v<R>) {
      call_static<F, Params>(*spec, slots, std::make_index_sequence<N>{});
      return Py_NewRef(Py_None);
    } else if constexpr (ToPyEmplaces<R>::value) {
      // The arguments are converted inside make(), once the object exists.
      return ToPy<R>::emplace([&] { return call_static<F, Params>(*spec, slots, std::make_index_sequence<N>{}); });
    } else {
      return convert_return(call_static<F, Params>(*spec, slots, std::make_index_sequence<N>{}), prefix);
    }
  }
  static PyObject* fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
      if (!kwnames && nargs == static_cast<Py_ssize_t>(N)) return body(args);
      PyObject* slots[N + 1] = {};
      bind_vector(*spec, args, nargs, kwnames, slots);
      return body(slots);
    });
  }
  // No parameters: METH_FASTCALL, which the interpreter calls directly where
  // METH_NOARGS would take its generic path; keywords it refuses itself.
  static inline PyMethodDef* twin = nullptr;
  static PyObject* fast0(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 0) return refuse_arguments(twin, self, args, nargs);
    return guarded<PyObject*>(nullptr, [&] { return body(nullptr); });
  }
};

// Constructor: F returns T, or Result<T> (RuntimeError with the prefix).
template <class T, auto F>
struct Constructor {
  using Params = typename FnTraits<decltype(F)>::Args;
  static constexpr std::size_t N = std::tuple_size_v<Params>;
  // Set when the class is built; a pointer, so loading the library runs no
  // constructor and registers no destructor for it.
  static inline const ArgSpec* spec = nullptr;
  static inline const char* prefix = nullptr;

  static PyObject* tp_new(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
      PyObject* slots[N + 1] = {};
      bind_tuple(*spec, args, kwargs, slots);
      auto made = call_static<F, Params>(*spec, slots, std::make_index_sequence<N>{});
      if constexpr (is_expected<decltype(made)>::value) {
        if (!made) raise_error(made.error(), prefix ? prefix : "");
        return new_instance<T>(subtype, std::move(*made));
      } else {
        return new_instance<T>(subtype, std::move(made));
      }
    });
  }
};

// One address per text property: the key of its kept str.
template <class T, auto G>
inline constexpr char kTextPropertyKey = 0;

// ---- kept fields (see instance.h) -----------------------------------------------

// Field types whose Python object is immutable and whose conversion cannot fail.
template <class R>
struct is_optional : std::false_type {};
template <class R>
struct is_optional<std::optional<R>> : std::true_type {};

template <class R>
struct KeptKind : std::bool_constant<std::is_arithmetic_v<R>> {};
template <>
struct KeptKind<std::string> : std::true_type {};
template <class R>
struct KeptKind<std::optional<R>> : KeptKind<R> {};

// One address per data member: the key a setter through it refreshes.
template <class T, auto M>
inline constexpr char kMemberKey = 0;

template <class T, auto G>
constexpr bool keepable() {
  if constexpr (std::is_member_object_pointer_v<decltype(G)>)
    return KeptKind<std::remove_cvref_t<decltype(std::declval<const T&>().*G)>>::value;
  else
    return false;
}

// A kept str is made once per change, so text that is not UTF-8 reads with
// U+FFFD in place of the bad bytes rather than failing every read.
PyObject* kept_text(std::string_view text);

template <class R>
PyObject* kept_object(const R& v) {
  if constexpr (std::is_same_v<R, std::string>) {
    return kept_text(v);
  } else if constexpr (is_optional<R>::value) {
    return v ? kept_object(*v) : Py_NewRef(Py_None);
  } else {
    return to_python(v);
  }
}

template <class T, auto G>
PyObject* kept_value(PyObject* self) {
  return kept_object(std::as_const(value_of<T>(self)).*G);
}

template <class T>
int kept_setattro_of(PyObject* self, PyObject* name, PyObject* value) {
  return kept_setattro(self, name, value, *kept_table<T>);
}

// Reads through G: a data member pointer, a const member function or a function of const T&.
template <class T, auto G>
PyObject* property_get(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] {
    SharedBorrow borrow(self);
    using R = std::remove_cvref_t<decltype(std::invoke(G, std::as_const(value_of<T>(self))))>;
    if constexpr (std::is_same_v<R, std::string> || std::is_same_v<R, std::string_view>) {
      return cached_text(self, &kTextPropertyKey<T, G>, std::invoke(G, std::as_const(value_of<T>(self))));
    } else {
      return to_python(std::invoke(G, std::as_const(value_of<T>(self))));
    }
  });
}

template <class T, auto S>
struct SetterValue;
template <class T, class M, M T::*S>
struct SetterValue<T, S> {
  using type = M;
  static void store(T& v, M&& m) { v.*S = std::move(m); }
};
template <class T, auto S>
  requires(!std::is_member_object_pointer_v<decltype(S)>)
struct SetterValue<T, S> {
  using type = std::remove_cvref_t<std::tuple_element_t<1, typename FnTraits<decltype(S)>::Args>>;
  static void store(T& v, type&& m) { std::invoke(S, v, std::move(m)); }
};

// (value type, setter's type or None) of a property read through G and
// written through S (nullptr: read-only), for the type stubs.
template <class T, auto G, auto S>
PyObject* property_types() {
  PyObject* get = result_type<decltype(std::invoke(G, std::declval<const T&>()))>();
  PyObject* set = nullptr;
  try {
    if constexpr (std::is_null_pointer_v<decltype(S)>)
      set = Py_NewRef(Py_None);
    else
      set = ArgType<typename SetterValue<T, S>::type>::describe();
  } catch (...) {
    Py_DECREF(get);
    throw;
  }
  return type_tuple({get, set});
}

// Writes through S: a data member pointer, a member function or a function of (T&, V).
template <class T, auto S>
int property_set(PyObject* self, PyObject* value, void* closure) {
  return guarded<int>(-1, [&] {
    if (!value) raise(PyExc_AttributeError, "can't delete attribute");
    using V = typename SetterValue<T, S>::type;
    V converted = convert_argument<V>(static_cast<const char*>(closure), value);
    ExclusiveBorrow borrow(self);
    SetterValue<T, S>::store(value_of<T>(self), std::move(converted));
    if (const KeptTable* k = kept_table<T>; carries_kept(k, Py_TYPE(self))) {
      // A setter through a data member changes that member only.
      if constexpr (std::is_member_object_pointer_v<decltype(S)>)
        refresh_kept(self, *k, &kMemberKey<T, S>);
      else
        refresh_kept(self, *k, nullptr);
    }
    return 0;
  });
}

template <class T>
void dealloc(PyObject* self) {
  if (PyType_GetFlags(Py_TYPE(self)) & Py_TPFLAGS_HAVE_GC)
    PyObject_GC_UnTrack(self);
  EntryScope scope;
  PyObject *type = nullptr, *val = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &val, &tb);
  try {
    value_of<T>(self).~T();
  } catch (...) {
    set_fault_exception(std::current_exception());
    PyErr_WriteUnraisable(self);
  }
  PyErr_Restore(type, val, tb);
  release_text_cache(self);
  if (const KeptTable* k = kept_table<T>; carries_kept(k, Py_TYPE(self))) release_kept(self, *k);
  PyTypeObject* tp = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(tp);
}

// Garbage-collector slots over `int Traverse(const T&, visitproc, void*)` and
// `void Clear(T&)`. A heap type's instances also refer to their type.
template <class T, auto Traverse>
int slot_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));
  return Traverse(std::as_const(value_of<T>(self)), visit, arg);
}
template <class T, auto Clear>
int slot_clear(PyObject* self) {
  return guarded<int>(-1, [&] {
    Clear(value_of<T>(self));
    return 0;
  });
}

// Slot wrappers over functions of `const T&`.
template <class T, auto F>
PyObject* slot_unary(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] {
    SharedBorrow borrow(self);
    return convert_return(std::invoke(F, std::as_const(value_of<T>(self))), nullptr);
  });
}
template <class T, auto F>
Py_ssize_t slot_len(PyObject* self) {
  return guarded<Py_ssize_t>(-1, [&] {
    SharedBorrow borrow(self);
    return static_cast<Py_ssize_t>(std::invoke(F, std::as_const(value_of<T>(self))));
  });
}
template <class T, auto F>
PyObject* slot_subscript(PyObject* self, PyObject* key) {
  return guarded<PyObject*>(nullptr, [&] {
    auto idx = convert_argument<std::size_t>("idx", key);
    SharedBorrow borrow(self);
    return convert_return(std::invoke(F, std::as_const(value_of<T>(self)), idx), nullptr);
  });
}
template <class T, auto F>
PyObject* slot_item(PyObject* self, Py_ssize_t i) {
  return guarded<PyObject*>(nullptr, [&] {
    if (i < 0) raise(PyExc_IndexError, "tuple index out of range");
    SharedBorrow borrow(self);
    return convert_return(std::invoke(F, std::as_const(value_of<T>(self)), static_cast<std::size_t>(i)), nullptr);
  });
}
template <class T, auto F>
PyObject* slot_richcompare(PyObject* self, PyObject* other, int op) {
  return guarded<PyObject*>(nullptr, [&] {
    SharedBorrow borrow(self);
    return static_cast<PyObject*>(std::invoke(F, std::as_const(value_of<T>(self)), other, op));
  });
}

// Getter and setter methods over a data member pointer, for classes whose
// fields are read and written through `get_x()` / `set_x(value)` methods:
//   .method<&member_value<&C::x>>("get_x($self)\n--\n\n")
//   .method<&set_member<&C::x>>("set_x($self, value)\n--\n\n")
template <class M>
struct MemberPointerTraits;
template <class C, class V>
struct MemberPointerTraits<V C::*> {
  using Class = C;
  using Value = V;
};
template <auto Field>
typename MemberPointerTraits<decltype(Field)>::Value member_value(
    const typename MemberPointerTraits<decltype(Field)>::Class& v) {
  return v.*Field;
}
template <auto Field>
void set_member(typename MemberPointerTraits<decltype(Field)>::Class& v,
                typename MemberPointerTraits<decltype(Field)>::Value value) {
  v.*Field = std::move(value);
}

// Simple enumerations: members by name, repr "Class.Member", int() the position.
template <class T>
struct EnumTable {
  struct Data {
    std::vector<std::pair<std::string, T>> members;
    std::string class_name;
  };
  // Made when the class is built and kept for the process: a static with a
  // destructor would cost every process a registration at load.
  static inline Data* data = nullptr;
  static std::size_t position(const T& v) {
    const auto& members = data->members;
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].second == v) return i;
    fault("enumeration value without a member");
  }
  static std::string repr(const T& v) { return data->class_name + "." + data->members[position(v)].first; }
};

void add_slot(ClassSpec& spec, int slot, void* fn);

template <class T>
class ClassBuilder {
 public:
  // `doc` is the class docstring (for a class with a constructor it begins
  // with the text signature "Name(params)\n--\n\n"); it must be a literal or
  // otherwise live for the process.
  ClassBuilder(const char* name, const char* doc) {
    spec_.name = name;
    spec_.doc = doc;
    spec_.basicsize = static_cast<int>(sizeof(Instance<T>));
  }

  // Python classes may derive from this one.
  ClassBuilder& subclassable() {
    spec_.subclassable = true;
    return *this;
  }
  // A variant class: its base is another class of the same value type.
  ClassBuilder& base(ClassCell& base_cell) {
    spec_.base = &base_cell;
    return *this;
  }

  // Constructor `F(params...) -> T | Result<T>`; parameters from the class docstring.
  template <auto F>
  ClassBuilder& constructor(const char* error_prefix = nullptr) {
    using C = Constructor<T, F>;
    C::spec = new ArgSpec(parse_signature(spec_.name, spec_.doc, nullptr, true));  // kept for the process
    check_params(*C::spec, C::N, std::type_identity<typename C::Params>{});
    C::prefix = error_prefix;
    spec_.has_constructor = true;
    spec_.constructor_types = &FunctionTypes<typename C::Params, typename FnTraits<decltype(F)>::Ret>::describe;
    add_slot(spec_, Py_tp_new, reinterpret_cast<void*>(&C::tp_new));
    return *this;
  }

  // Instance method `F(const T& | T&, params...) -> R | Result<R>` (or a member
  // function of T). `doc` begins with "name($self, params)\n--\n\n".
  template <auto F>
  ClassBuilder& method(const char* doc, const char* error_prefix = nullptr) {
    using M = Method<T, F>;
    std::string name;
    M::spec = new ArgSpec(parse_signature(spec_.name, doc, &name, false));  // kept for the process
    check_params(*M::spec, M::N, std::type_identity<typename M::Params>{});
    M::prefix = error_prefix;
    if constexpr (!M::shared) spec_.changing_methods = true;
    auto* types = &FunctionTypes<typename M::Params, typename FnTraits<decltype(F)>::Ret>::describe;
    if constexpr (M::N == 0)
      spec_.methods.push_back({name, doc, reinterpret_cast<PyCFunction>(&M::noargs), METH_NOARGS, types});
    else
      spec_.methods.push_back({name, doc, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&M::fast)),
                               METH_FASTCALL | METH_KEYWORDS, types});
    return *this;
  }

  // Static method `F(params...)`; `doc` begins with "name(params)\n--\n\n".
  template <auto F>
  ClassBuilder& static_method(const char* doc, const char* error_prefix = nullptr) {
    using M = StaticMethod<T, F>;
    std::string name;
    M::spec = new ArgSpec(parse_signature(spec_.name, doc, &name, false));  // kept for the process
    check_params(*M::spec, M::N, std::type_identity<typename M::Params>{});
    M::prefix = error_prefix;
    auto* types = &FunctionTypes<typename M::Params, typename FnTraits<decltype(F)>::Ret>::describe;
    if constexpr (M::N == 0) {
      M::twin = no_arguments_twin(name);
      spec_.methods.push_back({name, doc, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&M::fast0)),
                               METH_FASTCALL | METH_STATIC, types});
    } else
      spec_.methods.push_back({name, doc, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&M::fast)),
                               METH_FASTCALL | METH_KEYWORDS | METH_STATIC, types});
    return *this;
  }

  // Read-only attribute through G (e.g. &T::field).
  template <auto G>
  ClassBuilder& field(const char* name, const char* doc = "") {
    spec_.properties.push_back({name, doc, &property_get<T, G>, nullptr, name});
    spec_.properties.back().types = &property_types<T, G, nullptr>;
    keep_if_possible<G>();
    return *this;
  }
  // Read-write attribute: G reads, S writes (default: the same member pointer).
  // The setter's argument errors name `setter_param` (default: the attribute).
  template <auto G, auto S = G>
  ClassBuilder& field_rw(const char* name, const char* doc = "", const char* setter_param = nullptr) {
    spec_.properties.push_back({name, doc, &property_get<T, G>, &property_set<T, S>, setter_param ? setter_param : name});
    spec_.properties.back().types = &property_types<T, G, S>;
    keep_if_possible<G>();
    return *this;
  }

  // Class attribute `name` made once when the class object is created.
  ClassBuilder& class_attr(const char* name, std::function<PyObject*()> make) {
    spec_.class_attrs.push_back({name, std::move(make)});
    return *this;
  }

  // A simple enumeration: one class attribute per member (in order), repr
  // "Class.Member", int() the position. T is the C++ enum.
  ClassBuilder& enumeration(std::initializer_list<std::pair<const char*, T>> members) {
    if (!EnumTable<T>::data) EnumTable<T>::data = new typename EnumTable<T>::Data();
    auto& table = EnumTable<T>::data->members;
    table.clear();
    EnumTable<T>::data->class_name = spec_.name;
    for (auto& [n, v] : members) {
      table.emplace_back(n, v);
      T value = v;
      class_attr(n, [value] { return new_instance<T>(type_object<T>(), value); });
    }
    repr<&EnumTable<T>::repr>();
    add_slot(spec_, Py_nb_int, reinterpret_cast<void*>(&slot_unary<T, &EnumTable<T>::position>));
    return *this;
  }

  // The class's values hold Python objects (callables, handlers): the garbage
  // collector may see through them and break reference cycles. Traverse
  // visits every Python object the value owns (Py_VISIT); Clear drops them.
  // Objects shared with library threads are the owner's to keep alive.
  template <auto Traverse, auto Clear>
  ClassBuilder& gc() {
    spec_.gc = true;
    add_slot(spec_, Py_tp_traverse, reinterpret_cast<void*>(&slot_traverse<T, Traverse>));
    add_slot(spec_, Py_tp_clear, reinterpret_cast<void*>(&slot_clear<T, Clear>));
    return *this;
  }

  template <auto F>  // std::string F(const T&)
  ClassBuilder& repr() {
    add_slot(spec_, Py_tp_repr, reinterpret_cast<void*>(&slot_unary<T, F>));
    return *this;
  }
  template <auto F>  // std::string F(const T&)
  ClassBuilder& str() {
    add_slot(spec_, Py_tp_str, reinterpret_cast<void*>(&slot_unary<T, F>));
    return *this;
  }
  template <auto F>  // integer F(const T&)
  ClassBuilder& to_int() {
    add_slot(spec_, Py_nb_int, reinterpret_cast<void*>(&slot_unary<T, F>));
    return *this;
  }
  // PyObject* F(const T&, PyObject* other, int op): a new reference. F answers
  // == and != only (NotImplemented for the rest): the stubs declare no ordering
  // (cmake/make-python-stubs), so one needs them declared first.
  template <auto F>
  ClassBuilder& richcompare() {
    add_slot(spec_, Py_tp_richcompare, reinterpret_cast<void*>(&slot_richcompare<T, F>));
    return *this;
  }
  // Tuple-like sequence: Len(const T&) -> size, Item(const T&, size_t) -> value
  // (raise IndexError beyond the end). Indexing converts its key as `idx`.
  template <auto Len, auto Item>
  ClassBuilder& sequence() {
    add_slot(spec_, Py_sq_length, reinterpret_cast<void*>(&slot_len<T, Len>));
    add_slot(spec_, Py_mp_length, reinterpret_cast<void*>(&slot_len<T, Len>));
    add_slot(spec_, Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<T, Item>));
    add_slot(spec_, Py_sq_item, reinterpret_cast<void*>(&slot_item<T, Item>));
    spec_.item_type = &result_type<decltype(std::invoke(Item, std::declval<const T&>(), std::size_t{}))>;
    return *this;
  }

  ClassSpec build() {
    add_slot(spec_, Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<T>));
    keep_fields();
    return std::move(spec_);
  }

 private:
  template <auto G>
  void keep_if_possible() {
    if constexpr (keepable<T, G>()) {
      spec_.properties.back().keep = &kept_value<T, G>;
      spec_.properties.back().member = &kMemberKey<T, G>;
    }
  }

  // Only a value that changes through its setters alone can hand out kept
  // objects: a changing method (or a collector's clear) could run Python code
  // while the value is exclusively borrowed, and that code must see the
  // borrow error, not the old object. One class per T keeps fields.
  void keep_fields() {
    if (spec_.changing_methods || spec_.gc || spec_.base || spec_.subclassable || kept_table<T>) return;
    auto* table = new KeptTable();  // lives for the process, like the class
    Py_ssize_t offset = static_cast<Py_ssize_t>((sizeof(Instance<T>) + alignof(PyObject*) - 1) /
                                                alignof(PyObject*) * alignof(PyObject*));
    // The setters are listed once the table's spec has its final place
    // (ClassCell::spec), since they point into its strings.
    for (PropertyEntry& p : spec_.properties) {
      if (!p.keep) continue;
      p.kept_offset = offset;
      table->fields.push_back({offset, p.keep, p.member});
      offset += static_cast<Py_ssize_t>(sizeof(PyObject*));
    }
    if (table->fields.empty()) {
      delete table;
      return;
    }
    table->full_name = "builtins." + spec_.name;
    spec_.basicsize = static_cast<int>(offset);
    spec_.kept = table;
    kept_table<T> = table;
    add_slot(spec_, Py_tp_setattro, reinterpret_cast<void*>(&kept_setattro_of<T>));
  }

  template <class... A>
  void check_params(const ArgSpec& spec, std::size_t n, std::type_identity<std::tuple<A...>>) {
    if (spec.names.size() != n)
      fault("binding of " + spec.full_name + ": the text signature has " + std::to_string(spec.names.size()) +
            " parameters, the function " + std::to_string(n));
    std::size_t i = 0;
    bool ok = true;
    ((ok = ok && (i++ < spec.required || is_maybe<std::remove_cvref_t<A>>::value)), ...);
    if (!ok) fault("binding of " + spec.full_name + ": a parameter with a default must be py::Maybe<T>");
  }

  ClassSpec spec_;
};

}  // namespace zorv::py
