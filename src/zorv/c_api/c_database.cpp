// C object of the database: its connection settings.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/database/config.h"

using namespace zorv::c_api;

struct zorv_database_config {
  zorv::database::DatabaseConfig value;
};

ZORV_C_API zorv_database_config* zorv_database_config_new(void) {
  // New settings always begin from the postgres() preset; the caller passes nothing in and owns
  // the object until the matching free function.
  return c_guarded([] { return new zorv_database_config{zorv::database::DatabaseConfig::postgres()}; });
}

ZORV_C_API void zorv_database_config_free(zorv_database_config* config) { delete config; }
