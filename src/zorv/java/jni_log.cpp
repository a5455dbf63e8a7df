// Natives of ZORVLogger: a logger on the default settings over an automatic
// file area; its flusher thread runs until free0, which writes what is queued.
#include <memory>

#include "zorv/java/jni_file_system.h"
#include "zorv/log/config.h"
#include "zorv/log/logger.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, log_ZORVLogger_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(Logger::create(LogConfig::defaults(), auto_file_system())); });
}

ZORV_JNI(void, log_ZORVLogger_free0)(JNIEnv*, jclass, jlong logger) {
  guarded([&] { release<std::shared_ptr<Logger>>(logger); });
}
