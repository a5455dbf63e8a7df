// Natives of the WebSocket classes. Java creates neither a client nor a
// server: new0 returns 0 and free0 releases nothing.
#include "zorv/java/jni_frame.h"

ZORV_JNI(jlong, ws_ZORVWSClient_new0)(JNIEnv*, jclass) { return 0; }
ZORV_JNI(void, ws_ZORVWSClient_free0)(JNIEnv*, jclass, jlong) {}
ZORV_JNI(jlong, ws_ZORVWSServer_new0)(JNIEnv*, jclass) { return 0; }
ZORV_JNI(void, ws_ZORVWSServer_free0)(JNIEnv*, jclass, jlong) {}
