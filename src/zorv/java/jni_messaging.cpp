// Natives of the gRPC, protocol and module remote-call classes. Java creates
// none of these objects: every new0 returns 0, and only the module
// remote-call record's free0 releases anything.
#include "zorv/java/jni_frame.h"
#include "zorv/module_rpc/module_rpc.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, grpc_ZORVGrpcClient_new0)(JNIEnv*, jclass) { return 0; }
ZORV_JNI(void, grpc_ZORVGrpcClient_free0)(JNIEnv*, jclass, jlong) {}
ZORV_JNI(jlong, grpc_ZORVGrpcServer_new0)(JNIEnv*, jclass) { return 0; }
ZORV_JNI(void, grpc_ZORVGrpcServer_free0)(JNIEnv*, jclass, jlong) {}
ZORV_JNI(jlong, protocol_ZORVProtocolManager_new0)(JNIEnv*, jclass) { return 0; }
ZORV_JNI(void, protocol_ZORVProtocolManager_free0)(JNIEnv*, jclass, jlong) {}
ZORV_JNI(jlong, modulerpc_ZORVModuleRPC_new0)(JNIEnv*, jclass) { return 0; }

ZORV_JNI(void, modulerpc_ZORVModuleRPC_free0)(JNIEnv*, jclass, jlong rpc) {
  guarded([&] { release<module_rpc::ModuleRPC>(rpc); });
}
