// The MariaDB Connector/C functions the MySQL engine calls, loaded on first use.
#pragma once

#include <mysql.h>

#include <string>

namespace zorv::database::impl {

#define ZORV_LIBMARIADB_FUNCTIONS(X)                                                                 \
  X(mysql_server_init) X(mysql_init) X(mysql_optionsv) X(mysql_real_connect) X(mysql_error)          \
  X(mysql_errno) X(mysql_close) X(mysql_real_query) X(mysql_get_socket) X(mysql_stmt_init)           \
  X(mysql_stmt_prepare) X(mysql_stmt_execute) X(mysql_stmt_fetch) X(mysql_stmt_fetch_column)         \
  X(mysql_stmt_store_result) X(mysql_stmt_param_count) X(mysql_stmt_bind_param)                      \
  X(mysql_stmt_bind_result) X(mysql_stmt_close) X(mysql_stmt_free_result) X(mysql_stmt_result_metadata) \
  X(mysql_stmt_errno) X(mysql_stmt_error) X(mysql_stmt_sqlstate) X(mysql_stmt_affected_rows)         \
  X(mysql_stmt_next_result) X(mysql_free_result) X(mysql_num_fields) X(mysql_fetch_fields)           \
  X(mysql_store_result) X(mysql_next_result) X(mysql_get_ssl_cipher) X(mariadb_field_attr)

struct LibMariaDb {
#define ZORV_LIBMARIADB_MEMBER(name) decltype(&::name) name = nullptr;
  ZORV_LIBMARIADB_FUNCTIONS(ZORV_LIBMARIADB_MEMBER)
#undef ZORV_LIBMARIADB_MEMBER
};

// The loaded and initialised library, or null with `why` set
// ("libmariadb is not available: ...").
const LibMariaDb* libmariadb(std::string* why);

}  // namespace zorv::database::impl
