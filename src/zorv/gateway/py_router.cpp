// Python classes ZORVRouter and ZORVRoute. The router's locks guard its data,
// so every method takes only a shared borrow of the object.
#include <memory>
#include <string>

#include "zorv/gateway/router.h"
#include "zorv/python/binding.h"

namespace zorv::py {

// A copy of this value shares the same router, and constness stops at the pointer: methods taking
// a const PyRouter can still change the route table.
struct PyRouter {
  std::shared_ptr<gateway::Router> router;
};

namespace {

using gateway::Route;

// Each call makes a new, empty router. The pointer is therefore set from the start, and the
// methods below use it without a null check.
PyRouter make_router() { return {std::make_shared<gateway::Router>()}; }

// The builder takes the function itself as a template argument, which leaves no place for a bound
// HTTP method, so each method name gets its own instantiation.
template <const char* Method>
void add_method_route(const PyRouter& self, std::string path) {
  // Appends without looking for an equal route: adding "/a" twice raises the count by 2.
  self.router->add_route(Route::create(Method, std::move(path)));
}

// Named arrays with static storage, because a string literal cannot be a template argument.
constexpr char kGet[] = "GET";
constexpr char kPost[] = "POST";
constexpr char kPut[] = "PUT";
constexpr char kDelete[] = "DELETE";
constexpr char kPatch[] = "PATCH";
constexpr char kOptions[] = "OPTIONS";

// The method text is kept as given, with no case change: "get" stays "get" and is not turned into
// "GET".
void add_custom_route(const PyRouter& self, std::string method, std::string path) {
  self.router->add_route(Route::create(std::move(method), std::move(path)));
}
std::size_t route_count(const PyRouter& self) { return self.router->route_count(); }
// Python gets no error if a poisoned lock makes this do nothing; the route count still tells when
// the list lock is sound.
void clear_all_routes(const PyRouter& self) { self.router->clear(); }

ClassSpec build_router() {
  return ClassBuilder<PyRouter>("ZORVRouter",
                                "ZORVRouter()\n--\n\n"
                                "Router for managing API routes and matching requests to handlers.\n\n"
                                "This struct maintains a collection of routes and provides methods for adding "
                                "routes,\nmatching requests to handlers, and mounting routers with prefixes.")
      .constructor<&make_router>()
      .method<&add_method_route<kGet>>("add_get_route($self, path)\n--\n\nAdds a GET route to the router from Python")
      .method<&add_method_route<kPost>>(
          "add_post_route($self, path)\n--\n\nAdds a POST route to the router from Python")
      .method<&add_method_route<kPut>>("add_put_route($self, path)\n--\n\nAdds a PUT route to the router from Python")
      .method<&add_method_route<kDelete>>(
          "add_delete_route($self, path)\n--\n\nAdds a DELETE route to the router from Python")
      .method<&add_method_route<kPatch>>(
          "add_patch_route($self, path)\n--\n\nAdds a PATCH route to the router from Python")
      .method<&add_method_route<kOptions>>(
          "add_options_route($self, path)\n--\n\nAdds an OPTIONS route to the router from Python")
      .method<&add_custom_route>(
          "add_custom_route($self, method, path)\n--\n\nAdds a custom route to the router from Python")
      .method<&route_count>("get_route_count($self)\n--\n\nGets the number of routes registered in the router")
      .method<&clear_all_routes>("clear_all_routes($self)\n--\n\nClears all routes from the router")
      .build();
}

// Gives a standalone route. The router's Python methods take strings, not a ZORVRoute, so building
// one adds nothing to a router.
Route make_route(std::string method, std::string path) { return Route::create(std::move(method), std::move(path)); }

ClassSpec build_route() {
  return ClassBuilder<Route>("ZORVRoute",
                             "ZORVRoute(method, path)\n--\n\n"
                             "Represents a single API route with method, path, handler, and middleware.\n\n"
                             "This struct encapsulates all the information needed for a single API endpoint,\n"
                             "including the HTTP method, path pattern, request handler, and attached middleware.")
      .constructor<&make_route>()
      .build();
}

}  // namespace
}  // namespace zorv::py

// ZORVRouter is registered under the wrapper that holds the shared pointer, ZORVRoute under the
// gateway's record itself.
ZORV_PY_CLASS(zorv::py::PyRouter, "ZORVRouter", zorv::py::build_router)
ZORV_PY_CLASS(zorv::gateway::Route, "ZORVRoute", zorv::py::build_route)
