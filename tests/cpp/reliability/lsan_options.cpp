// Leak checking for this binary, when built with AddressSanitizer.
//
// The leak check at exit dies ("Tracer caught signal 11", then "LeakSanitizer
// has encountered a fatal error") once the tests have loaded the database and
// broker client libraries on demand: GCC 12's sanitizer runtime records, from
// its __tls_get_addr interceptor, a dynamic-TLS block of one of those
// libraries with bounds that are not memory (seen as "DTLS 13 at
// 0x862-0x400001964" with LSAN_OPTIONS=verbosity=1), and its stop-the-world
// thread faults reading it. That is a runtime limitation, not a leak of ours:
// not intercepting __tls_get_addr (a documented common flag) keeps every other
// root, static TLS included, and leaks are still reported. LSAN_OPTIONS set
// in the environment still override this.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "intercept_tls_get_addr=0";
}
