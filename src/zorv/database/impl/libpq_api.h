// The libpq functions the PostgreSQL engine calls, loaded on first use.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace zorv::database::impl {

#define ZORV_LIBPQ_FUNCTIONS(X)                                                                      \
  X(PQconnectdbParams) X(PQstatus) X(PQerrorMessage) X(PQfinish) X(PQprepare) X(PQexecPrepared)     \
  X(PQexec) X(PQresultStatus) X(PQresultErrorMessage) X(PQresultErrorField) X(PQclear) X(PQntuples)  \
  X(PQnfields) X(PQfname) X(PQftype) X(PQgetisnull) X(PQgetvalue) X(PQgetlength) X(PQcmdTuples)      \
  X(PQtransactionStatus) X(PQsocket) X(PQconsumeInput) X(PQisBusy) X(PQsslInUse) X(PQsetNoticeProcessor)   \
  X(PQconnectStartParams) X(PQconnectPoll) X(PQsetnonblocking) X(PQflush) X(PQsendQuery) X(PQsendPrepare) \
  X(PQsendQueryPrepared) X(PQgetResult)

struct LibPq {
#define ZORV_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  ZORV_LIBPQ_FUNCTIONS(ZORV_LIBPQ_MEMBER)
#undef ZORV_LIBPQ_MEMBER
};

// The loaded library, or null with `why` set ("libpq is not available: ...").
const LibPq* libpq(std::string* why);

}  // namespace zorv::database::impl
