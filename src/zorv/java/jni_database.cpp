// Natives of ZORVDatabaseConfig: the PostgreSQL defaults from the environment.
#include "zorv/database/config.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;
using database::DatabaseConfig;

ZORV_JNI(jlong, database_ZORVDatabaseConfig_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(DatabaseConfig::postgres()); });
}

ZORV_JNI(void, database_ZORVDatabaseConfig_free0)(JNIEnv*, jclass, jlong config) {
  guarded([&] { release<DatabaseConfig>(config); });
}
