/* ZORV C interface.
 *
 * Objects are opaque: a zorv_<thing>_new function returns a pointer to a new
 * object that the caller owns until it hands it to the matching
 * zorv_<thing>_free, which releases it and everything it holds. Every _free
 * function ignores NULL. Releasing twice, using an object after its release
 * or giving it to another kind's _free is outside the contract.
 *
 * Text in is a NUL-terminated UTF-8 string that the library only reads; a
 * NULL or invalid UTF-8 argument makes the function return NULL without
 * creating anything. Text out is a new string that the caller owns and
 * releases with zorv_string_free (and with nothing else).
 *
 * A failure is a NULL result: no function sets an error code, prints a
 * message or lets a failure cross into the caller; an internal failure (out
 * of memory) ends the process. The library keeps no global state, so no
 * set-up is needed and objects of different kinds may be used from different
 * threads; one object is used by one thread at a time.
 *
 * Link with `cc app.c $(pkg-config --cflags --libs zorv)`. */
#ifndef ZORV_H
#define ZORV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- library ------------------------------------------------------------ */

/* Returns 0; does nothing else. May be called any number of times. */
int zorv_init(void);
/* Does nothing; may be called at any time. */
void zorv_cleanup(void);
/* The library version, "0.1.8-beta.3", as a new string (caller frees). */
char* zorv_version(void);
/* Releases a string returned by zorv_version or zorv_config_get_string;
 * NULL is ignored. */
void zorv_string_free(char* s);

/* ---- application builder and hook bus ----------------------------------- */

/* An application builder: modules, configuration paths, logging and
 * observability settings. The C interface cannot build or run it. */
typedef struct zorv_app_builder zorv_app_builder;
/* A new empty builder (no modules, no paths, no settings); caller frees. */
zorv_app_builder* zorv_app_builder_new(void);
void zorv_app_builder_free(zorv_app_builder* builder);

/* The hook bus: lifecycle handlers by hook kind. */
typedef struct zorv_hook_bus zorv_hook_bus;
/* A new bus with no handlers; caller frees. */
zorv_hook_bus* zorv_hook_bus_new(void);
/* Releases the bus with every handler entry in it. */
void zorv_hook_bus_free(zorv_hook_bus* bus);

/* ---- configuration ------------------------------------------------------ */

/* A flat configuration map from dotted key to text value. */
typedef struct zorv_config zorv_config;
/* A new, empty map (no C function adds entries); caller frees. */
zorv_config* zorv_config_new(void);
void zorv_config_free(zorv_config* config);
/* A new copy of the value stored under exactly `key` (case-sensitive, whole
 * key), released with zorv_string_free. NULL when `config` or `key` is NULL,
 * the key is not UTF-8, the key is absent, or the value holds a NUL byte. */
char* zorv_config_get_string(const zorv_config* config, const char* key);

/* ---- file area and logging ---------------------------------------------- */

/* A file area: project root and application data directory. */
typedef struct zorv_fs zorv_fs;
/* Project root = the current directory, data directory = root joined with
 * ".zor"; nothing is created on disk. NULL when the current directory cannot
 * be read. Caller frees. */
zorv_fs* zorv_fs_new_auto(void);
/* Releases the object; no file or directory is touched. */
void zorv_fs_free(zorv_fs* fs);

/* Logging settings. */
typedef struct zorv_log_config zorv_log_config;
/* The defaults: level Info, console and file output on, sampling 1.0, file
 * "zor.log", text lines, rotation "size" at 10485760 bytes, colour blocks on.
 * Caller frees. */
zorv_log_config* zorv_log_config_new(void);
void zorv_log_config_free(zorv_log_config* config);

/* ---- observability ------------------------------------------------------ */

/* Observability settings. */
typedef struct zorv_observability_config zorv_observability_config;
/* Metrics and tracing on, sampling rate 0.1, strategy "rate", metrics window
 * 300 s, bucket 10 s. Caller frees. */
zorv_observability_config* zorv_observability_config_new(void);
void zorv_observability_config_free(zorv_observability_config* config);

/* ---- cache -------------------------------------------------------------- */

/* Cache settings. */
typedef struct zorv_cache_config zorv_cache_config;
/* Enabled, time to live 3600 s, 512 MB, clean-up every 300 s, memory
 * backend, Redis address "redis://127.0.0.1:6379", pool size 10. Caller
 * frees. */
zorv_cache_config* zorv_cache_config_new(void);
void zorv_cache_config_free(zorv_cache_config* config);

/* The in-memory cache backend. */
typedef struct zorv_memory_cache zorv_memory_cache;
/* A new, empty in-memory cache; caller frees. */
zorv_memory_cache* zorv_memory_cache_new(void);
/* Releases it; the store and its statistics go when nothing else shares them. */
void zorv_memory_cache_free(zorv_memory_cache* cache);

/* ---- database ----------------------------------------------------------- */

/* Database connection settings. */
typedef struct zorv_database_config zorv_database_config;
/* The PostgreSQL defaults: ZORV_DB_HOST ("localhost"), ZORV_DB_PORT (5432),
 * ZORV_DB_NAME ("zorv"), ZORV_DB_USER ("zorv"), ZORV_DB_PASSWORD (empty);
 * 10 connections, SSL mode Prefer. Caller frees. */
zorv_database_config* zorv_database_config_new(void);
void zorv_database_config_free(zorv_database_config* config);

/* ---- message queue ------------------------------------------------------ */

/* Queue settings. */
typedef struct zorv_queue_config zorv_queue_config;
/* Memory backend at "memory://localhost", no dead-letter settings, messages
 * up to 1048576 bytes, consumer time-out 30000 ms, producer time-out 5000 ms,
 * 3 retries from 1000 ms up to 60000 ms with factor 2.0, 10 connections,
 * enabled. Caller frees. */
zorv_queue_config* zorv_queue_config_new(void);
void zorv_queue_config_free(zorv_queue_config* config);

/* ---- authentication ----------------------------------------------------- */

/* Issues and checks HS256 tokens under one secret. */
typedef struct zorv_jwt_manager zorv_jwt_manager;
/* A manager signing with a copy of `secret` (UTF-8) whose tokens live
 * `expiry_secs` seconds; caller frees. NULL when the secret is NULL, not
 * UTF-8 or empty. */
zorv_jwt_manager* zorv_jwt_manager_new(const char* secret, uint64_t expiry_secs);
void zorv_jwt_manager_free(zorv_jwt_manager* manager);

/* Settings of the authentication module. */
typedef struct zorv_auth_config zorv_auth_config;
/* The defaults: signing secret from ZORV_JWT_SECRET, else 128 random hex
 * digits; tokens 3600 s, sessions 86400 s, in-memory OAuth cache at
 * "redis://127.0.0.1:6379" unused. Caller frees. */
zorv_auth_config* zorv_auth_config_new(void);
void zorv_auth_config_free(zorv_auth_config* config);

/* Keeps user sessions in memory, at most 5 unexpired ones per user. */
typedef struct zorv_session_manager zorv_session_manager;
/* A manager with no sessions whose sessions live `timeout_secs`; caller frees. */
zorv_session_manager* zorv_session_manager_new(uint64_t timeout_secs);
/* Releases it with its sessions. */
void zorv_session_manager_free(zorv_session_manager* manager);

/* ---- authorization ------------------------------------------------------ */

/* The in-memory store of permissions, roles and user role assignments. */
typedef struct zorv_permission_manager zorv_permission_manager;
/* A new manager holding the system roles "admin" (every permission) and
 * "user"; caller frees. */
zorv_permission_manager* zorv_permission_manager_new(void);
/* Releases it with everything it holds. */
void zorv_permission_manager_free(zorv_permission_manager* manager);

/* ---- API gateway -------------------------------------------------------- */

/* Gateway settings: listen on "0.0.0.0" port 8080, 10000 connections, request
 * time-out 30 s, rate limiting, circuit breaking, load balancing, CORS (origins
 * "*"; GET, POST, PUT, DELETE, OPTIONS; Content-Type, Authorization,
 * X-Requested-With) and logging on, log level "info". Caller frees (NULL is
 * ignored). */
typedef struct zorv_gateway_config zorv_gateway_config;
zorv_gateway_config* zorv_gateway_config_new(void);
void zorv_gateway_config_free(zorv_gateway_config* config);

/* ---- inter-module messaging -------------------------------------------- */

/* Protocol settings: five one-byte fields, the protocol type (0, Global) then
 * four switches, all 1. Caller frees. */
typedef struct zorv_protocol_config zorv_protocol_config;
zorv_protocol_config* zorv_protocol_config_new(void);
void zorv_protocol_config_free(zorv_protocol_config* config);

/* A module remote-call record: an empty method registry of its own and the
 * numbers 5 and 0. Caller frees (NULL is ignored). */
typedef struct zorv_module_rpc zorv_module_rpc;
zorv_module_rpc* zorv_module_rpc_new(void);
void zorv_module_rpc_free(zorv_module_rpc* rpc);

/* ---- device control ------------------------------------------------------ */

/* A device record. */
typedef struct zorv_device zorv_device;
/* A new device named `name` (UTF-8) of type `device_type`: 0 CPU, 1 GPU,
 * 2 Memory, 3 Storage, 4 Network, 5 Sensor, 6 Actuator, 7 and above Custom;
 * new random id, status Unknown. NULL when `name` is NULL or not UTF-8.
 * Caller frees. */
zorv_device* zorv_device_new(const char* name, uint32_t device_type);
/* Releases it (NULL is ignored). */
void zorv_device_free(zorv_device* device);

/* ---- validation ---------------------------------------------------------- */

/* The outcome of one validation: validity, errors and warnings. */
typedef struct zorv_validation_result zorv_validation_result;
/* A valid result with no errors and no warnings. Caller frees. */
zorv_validation_result* zorv_validation_result_valid(void);
/* Releases it with its errors and warnings. */
void zorv_validation_result_free(zorv_validation_result* result);

/* ---- WebSocket --------------------------------------------------------- */

/* WebSocket server settings: address "127.0.0.1", port 8080, at most 1000
 * sessions, heartbeat every 30 s with a 60 s timeout, messages up to 65536
 * bytes, and the number 25. Caller frees (NULL is ignored). */
typedef struct zorv_ws_server_config zorv_ws_server_config;
zorv_ws_server_config* zorv_ws_server_config_new(void);
void zorv_ws_server_config_free(zorv_ws_server_config* config);

/* ---- service mesh ------------------------------------------------------ */

/* Service mesh settings: health checks every 30 s (5 s timeout), a circuit
 * breaker of 5 failures, 3 successes, 60 s and 30 s, 3 retries, discovery,
 * health checking and traffic management on, round-robin balancing. Caller
 * frees (NULL is ignored). */
typedef struct zorv_service_mesh_config zorv_service_mesh_config;
zorv_service_mesh_config* zorv_service_mesh_config_new(void);
void zorv_service_mesh_config_free(zorv_service_mesh_config* config);

#ifdef __cplusplus
}
#endif

#endif /* ZORV_H */
