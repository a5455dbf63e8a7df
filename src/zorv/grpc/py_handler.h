// The service handler that serves a gRPC service by calling a Python object,
// and the garbage-collector walk over a registry of such handlers.
// Binding side only (py_*.cpp of this folder).
#pragma once

#include <memory>
#include <string>

#include "zorv/grpc/registry.h"
#include "zorv/python/binding.h"

namespace zorv::py {

// Calls `handler(method, data)` with the interpreter lock taken on the calling
// (worker) thread; the result must be bytes, bytearray or a sequence of ints
// 0..255. Failures: "Python handler error: {type and value}" and "Failed to
// extract response bytes: {type and value}"; the traceback goes to standard
// error, never to the peer.
std::shared_ptr<grpc::ServiceHandler> make_python_handler(std::string service_name, Object handler);

// Worker threads keep their Python thread state between calls and give it
// back when they end; an owner calls this (holding the interpreter lock)
// before joining them, so that they leave it alone while the interpreter
// is finishing.
void note_interpreter_state() noexcept;

// Visits the Python objects of the registry's Python handlers (a registry
// being written at that instant is skipped); drops them for Clear.
int traverse_registry(const grpc::ServiceRegistry& registry, visitproc visit, void* arg);
void clear_registry(const grpc::ServiceRegistry& registry);

}  // namespace zorv::py
